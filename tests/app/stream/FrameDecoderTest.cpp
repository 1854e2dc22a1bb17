#include "StreamCases.h"

#include "core/SL.h"
#include "stream/FrameDecoder.h"
#include "core/ScreenError.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace StreamCases;

namespace {

// The decoder's outcome for a stream cut into the given chunk sizes (cycled).
struct Outcome
{
    QList<FramePacket> packets; // delivered before any error
    QString error;              // empty when every chunk was accepted
    bool finishes = false;
};

Outcome decode(const QByteArray &stream, const QList<qsizetype> &chunks)
{
    Outcome outcome;
    FrameDecoder decoder;
    try {
        qsizetype at = 0;
        for (int i = 0; at < stream.size(); ++i) {
            const qsizetype size = std::min(chunks[i % chunks.size()], stream.size() - at);
            outcome.packets += decoder.append(QByteArrayView(stream).sliced(at, size));
            at += size;
        }
    } catch (const ScreenError &error) {
        outcome.error = error.message();
        return outcome;
    }
    try {
        decoder.finish();
        outcome.finishes = true;
    } catch (const ScreenError &) {
    }
    return outcome;
}

QString message(const char *russian) { return SL::tr(QString::fromUtf8(russian)); }

} // namespace

TEST(FrameDecoder, EveryCaseWholeAndByteByByte)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        for (const qsizetype chunk : {qsizetype(1 << 20), qsizetype(1)}) {
            const Outcome outcome = decode(c.stream, {chunk});
            if (c.error) {
                // A line of 257 bytes without its newline yet is already too long.
                const char *expected = chunk == 1 && QByteArray(c.error) == "Некорректный заголовок"
                        && c.stream.indexOf('\n') > FrameDecoder::lineLimit
                    ? "Слишком длинный заголовок"
                    : c.error;
                EXPECT_EQ(outcome.error, message(expected)) << "chunk " << chunk;
            } else {
                EXPECT_EQ(outcome.error, QString()) << "chunk " << chunk;
                EXPECT_EQ(outcome.packets.size(), c.packets) << "chunk " << chunk;
                EXPECT_EQ(outcome.finishes, c.finishes) << "chunk " << chunk;
            }
        }
    }
}

TEST(FrameDecoder, PacketsCarryTheirRecords)
{
    const QByteArray a = png(3, 'a'), b = png(70000, 'b');
    const QByteArray stream = header + frame(0, 7, a) + heartbeat(1, 7) + frame(2, 9000, b);
    const Outcome outcome = decode(stream, {stream.size()});
    ASSERT_EQ(outcome.packets.size(), 3);
    EXPECT_EQ(outcome.packets[0], (FramePacket{0, 7, a}));
    EXPECT_EQ(outcome.packets[1], (FramePacket{1, 7, std::nullopt}));
    EXPECT_EQ(outcome.packets[2], (FramePacket{2, 9000, b}));
}

TEST(FrameDecoder, HeaderOneBytePerChunkIsAcceptedAtItsNewline)
{
    FrameDecoder decoder;
    for (const char c : QByteArray("VANTLER 1"))
        EXPECT_TRUE(decoder.append(QByteArrayView(&c, 1)).isEmpty());
    EXPECT_THROW(decoder.finish(), ScreenError);
    EXPECT_TRUE(decoder.append("\n").isEmpty());
    EXPECT_EQ(decoder.append(frame(0, 0, png())).size(), 1);
    EXPECT_NO_THROW(decoder.finish());
}

TEST(FrameDecoder, FrameSplitAcrossManyChunksYieldsOnePacket)
{
    const QByteArray bytes = png(100000, 'p');
    const QByteArray record = frame(0, 1, bytes);
    FrameDecoder decoder;
    decoder.append(header);
    QList<FramePacket> packets;
    for (qsizetype at = 0; at < record.size(); at += 997) {
        const QList<FramePacket> now = decoder.append(QByteArrayView(record).sliced(at, std::min<qsizetype>(997, record.size() - at)));
        EXPECT_TRUE(now.isEmpty() || at + 997 >= record.size());
        packets += now;
    }
    ASSERT_EQ(packets.size(), 1);
    EXPECT_EQ(packets[0].png, bytes);
}

TEST(FrameDecoder, TwoRecordsInOneChunkYieldTwoPacketsInOrder)
{
    FrameDecoder decoder;
    decoder.append(header);
    const QList<FramePacket> packets = decoder.append(frame(0, 5, png()) + heartbeat(1, 6));
    ASSERT_EQ(packets.size(), 2);
    EXPECT_EQ(packets[0].sequence, 0u);
    EXPECT_TRUE(packets[0].png.has_value());
    EXPECT_EQ(packets[1].sequence, 1u);
    EXPECT_FALSE(packets[1].png.has_value());
}

TEST(FrameDecoder, RandomChunkingsDecodeLikeOneChunk)
{
    QByteArray stream = header;
    for (quint64 i = 0; i < 40; ++i)
        stream += i % 3 == 0 ? frame(i, i * 1000, png(int(i * 37 % 5000), char('a' + i % 26))) : heartbeat(i, i * 1000);
    const Outcome whole = decode(stream, {stream.size()});
    ASSERT_EQ(whole.error, QString());
    ASSERT_EQ(whole.packets.size(), 40);
    QRandomGenerator random(4);
    for (int round = 0; round < 50; ++round) {
        QList<qsizetype> chunks;
        for (int i = 0; i < 64; ++i)
            chunks.append(1 + random.bounded(round % 2 ? 20 : 9000));
        const Outcome chunked = decode(stream, chunks);
        EXPECT_EQ(chunked.error, QString());
        EXPECT_EQ(chunked.packets, whole.packets);
        EXPECT_TRUE(chunked.finishes);
    }
}

TEST(FrameDecoder, LargestPngIsAcceptedAndLargerChunksAreNot)
{
    const QByteArray largest = png(FrameDecoder::limit - 8);
    const Outcome outcome = decode(header + frame(0, 0, largest), {FrameDecoder::chunkLimit});
    ASSERT_EQ(outcome.error, QString());
    ASSERT_EQ(outcome.packets.size(), 1);
    EXPECT_EQ(outcome.packets[0].png->size(), FrameDecoder::limit);

    FrameDecoder decoder;
    try {
        decoder.append(QByteArray(FrameDecoder::chunkLimit + 1, 'x'));
        FAIL() << "an oversized chunk was accepted";
    } catch (const ScreenError &error) {
        EXPECT_EQ(error.message(), message("Поток превышает допустимый размер"));
    }
}

TEST(FrameDecoder, EarlierPacketsSurviveALaterViolation)
{
    FrameDecoder decoder;
    const QList<FramePacket> delivered = decoder.append(header + frame(0, 0, png()) + "H 1 0");
    ASSERT_EQ(delivered.size(), 1);
    // The violation comes with the rest of the heartbeat line.
    EXPECT_THROW(decoder.append(" 0\nH 3 0 0\n"), ScreenError);
    EXPECT_EQ(delivered[0].sequence, 0u);
}

TEST(FrameDecoder, LastPossibleSequenceHasNoSuccessor)
{
    const QByteArray stream = header + frame(0, 0, png()) + "H 18446744073709551615 0 0\n";
    EXPECT_EQ(decode(stream, {stream.size()}).error, message("Нарушена последовательность кадров"));
}
