#include "FrameDecoder.h"

#include "core/ScreenError.h"
#include "core/DecimalText.h"
#include "core/SL.h"

#include <cstring>
#include <limits>

namespace {

constexpr char pngSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};

[[noreturn]] void fail(const QString &message)
{
    throw ScreenError::invalid(message);
}

} // namespace

QList<FramePacket> FrameDecoder::append(QByteArrayView data)
{
    const qsizetype buffered = m_line.size() + m_png.size();
    if (data.size() > chunkLimit || buffered + data.size() > bufferLimit)
        fail(SL::tr("Поток превышает допустимый размер"));

    QList<FramePacket> packets;
    const char *next = data.data();
    qsizetype left = data.size();
    for (;;) {
        if (m_pending) {
            const qsizetype take = std::min(m_pending->size - m_png.size(), left);
            m_png.append(next, take);
            next += take;
            left -= take;
            if (m_png.size() < m_pending->size)
                return packets;
            if (std::memcmp(m_png.constData(), pngSignature, sizeof pngSignature) != 0)
                fail(SL::tr("Некорректный PNG"));
            m_hasImage = true;
            packets.append(FramePacket{m_pending->sequence, m_pending->microseconds, std::move(m_png)});
            m_png = QByteArray();
            m_pending.reset();
            continue;
        }

        const char *newline = left > 0 ? static_cast<const char *>(std::memchr(next, '\n', size_t(left))) : nullptr;
        if (!newline) {
            if (m_line.size() + left > lineLimit)
                fail(SL::tr("Слишком длинный заголовок"));
            m_line.append(next, left);
            return packets;
        }
        const qsizetype length = newline - next;
        if (m_line.size() + length > lineLimit)
            fail(SL::tr("Некорректный заголовок"));
        QByteArrayView line(next, length);
        if (!m_line.isEmpty()) {
            m_line.append(next, length);
            line = m_line;
        }
        next = newline + 1;
        left -= length + 1;
        take(line, packets);
        m_line.clear();
    }
}

void FrameDecoder::take(QByteArrayView line, QList<FramePacket> &packets)
{
    for (const char c : line) {
        if (static_cast<unsigned char>(c) > 0x7F)
            fail(SL::tr("Некорректный заголовок"));
    }
    if (!m_magic) {
        if (line != "VANTLER 1")
            fail(SL::tr("Неизвестный формат потока"));
        m_magic = true;
        return;
    }

    // Exactly four fields separated by single spaces.
    QByteArrayView fields[4];
    qsizetype count = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= line.size(); ++i) {
        if (i < line.size() && line[i] != ' ')
            continue;
        if (count == 4)
            fail(SL::tr("Некорректный пакет экрана"));
        fields[count++] = line.sliced(start, i - start);
        start = i + 1;
    }
    const std::optional<quint64> sequence = DecimalText::unsignedDecimal(fields[1]);
    const std::optional<quint64> microseconds = DecimalText::unsignedDecimal(fields[2]);
    const std::optional<quint64> size = DecimalText::unsignedDecimal(fields[3]);
    const bool frame = fields[0] == "F";
    if (count != 4 || !(frame || fields[0] == "H") || !sequence || !microseconds || !size
        || *size > quint64(limit))
        fail(SL::tr("Некорректный пакет экрана"));

    // A sequence at the top of the range has no successor.
    const bool consecutive = m_last ? (*m_last != std::numeric_limits<quint64>::max() && *sequence == *m_last + 1)
                                    : *sequence == 0;
    if (!consecutive || *microseconds < m_lastTime)
        fail(SL::tr("Нарушена последовательность кадров"));
    m_last = *sequence;
    m_lastTime = *microseconds;

    if (frame) {
        if (*size < sizeof pngSignature)
            fail(SL::tr("Пустой PNG"));
        m_pending = Pending{*sequence, *microseconds, qsizetype(*size)};
        m_png.reserve(qsizetype(*size));
        return;
    }
    if (*size != 0 || !m_hasImage)
        fail(SL::tr("Повтор кадра без изображения"));
    packets.append(FramePacket{*sequence, *microseconds, std::nullopt});
}

void FrameDecoder::finish() const
{
    if (!m_magic || m_pending || !m_line.isEmpty() || !m_png.isEmpty() || !m_hasImage)
        fail(SL::tr("Поток оборвался внутри кадра"));
}
