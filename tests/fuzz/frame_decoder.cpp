// The frame decoder fed the same stream in different chunkings. The input's
// first byte picks the chunking; the rest is the stream. Whatever the
// chunking, the decoder must accept and reject the same streams, deliver the
// same packets (a prefix of them before an error) and name the same fault;
// the one allowed difference is a line over 256 bytes, which is "too long"
// before its newline has arrived and "incorrect" once it has.
#include "core/SL.h"
#include "stream/FrameDecoder.h"
#include "core/ScreenError.h"

#include <cstdlib>

namespace {

struct Outcome
{
    QList<FramePacket> packets;
    QString error;
    bool finishes = false;
};

template <typename NextSize> Outcome decode(QByteArrayView stream, NextSize nextSize)
{
    Outcome outcome;
    FrameDecoder decoder;
    try {
        for (qsizetype at = 0; at < stream.size();) {
            const qsizetype size = std::min(nextSize(), stream.size() - at);
            outcome.packets += decoder.append(stream.sliced(at, size));
            at += size;
        }
        decoder.finish();
        outcome.finishes = true;
    } catch (const ScreenError &error) {
        outcome.error = error.message();
    }
    return outcome;
}

bool isPrefix(const QList<FramePacket> &prefix, const QList<FramePacket> &whole)
{
    return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArrayView stream(data + 1, qsizetype(size - 1));
    static const QString tooLong = SL::tr("Слишком длинный заголовок");
    static const QString badHeader = SL::tr("Некорректный заголовок");
    static const QString cutShort = SL::tr("Поток оборвался внутри кадра");

    const Outcome bytewise = decode(stream, [] { return qsizetype(1); });
    quint32 state = data[0] * 2654435761u + quint32(size) + 1;
    const qsizetype largest = qsizetype(1) << (data[0] % 13);
    const Outcome chunked = decode(stream, [&] {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        return qsizetype(1 + state % quint32(largest));
    });

    // When every chunk was accepted (finish() alone may have failed), the
    // two must agree on everything.
    const bool appendsPassed = (bytewise.error.isEmpty() || bytewise.error == cutShort)
        && (chunked.error.isEmpty() || chunked.error == cutShort);
    if (appendsPassed) {
        check(chunked.packets == bytewise.packets);
        check(chunked.error == bytewise.error);
        return 0;
    }
    check(!bytewise.error.isEmpty() && !chunked.error.isEmpty());
    check(isPrefix(chunked.packets, bytewise.packets));
    check(chunked.error == bytewise.error || (bytewise.error == tooLong && chunked.error == badHeader));
    return 0;
}
