#include "MPCSequencePacket.h"

#include "core/DecimalText.h"

#include <QList>

namespace {

QList<QStringView> whitespaceFields(QStringView line)
{
    QList<QStringView> fields;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= line.size(); ++i) {
        const bool space = i == line.size() || line[i].isSpace();
        if (space && start >= 0) {
            fields.append(line.sliced(start, i - start));
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return fields;
}

bool unknownOr(qint64 value, qint64 low, qint64 high)
{
    return value == -1 || (value >= low && value <= high);
}

} // namespace

std::optional<MPCSequencePacket> MPCSequencePacket::fromLine(QStringView line)
{
    const QList<QStringView> fields = whitespaceFields(line);
    if (fields.size() != 13 || fields[0] != u"ZQ_MPC_SEQUENCE")
        return std::nullopt;
    const std::optional<quint64> stamp = DecimalText::unsignedDecimal(fields[1]);
    const std::optional<quint64> generation = DecimalText::unsignedDecimal(fields[2]);
    if (!stamp || *stamp == 0 || !generation || *generation == 0)
        return std::nullopt;
    qint64 n[13];
    for (int i = 3; i < 13; ++i) {
        const std::optional<qint64> value = DecimalText::signedDecimal(fields[i]);
        if (!value)
            return std::nullopt;
        n[i] = *value;
    }
    const qint64 bar = n[3], beat = n[4], tick = n[5], meter = n[6], tempo = n[7], playing = n[8],
                 loop = n[9], loopStart = n[10], loopEnd = n[11], bars = n[12];
    if (bar < 1 || bar > 9999 || beat < 1 || beat > 32 || tick < 0 || tick > 999
        || (meter != -1 && !MPCMeter::isValid(meter)) || !unknownOr(tempo, 400, 99900)
        || !unknownOr(playing, 0, 1) || !unknownOr(loop, 0, 1) || !unknownOr(loopStart, 1, 9999)
        || !unknownOr(loopEnd, 1, 9999) || !unknownOr(bars, 1, 9999))
        return std::nullopt;
    if (loopStart != -1 && loopEnd != -1 && loopEnd < loopStart)
        return std::nullopt;
    if (meter != -1 && beat > meter / 100)
        return std::nullopt;

    MPCSequencePacket packet;
    packet.stamp = *stamp;
    packet.generation = *generation;
    if (playing != -1)
        packet.playing = playing == 1;
    MPCTransportReadout &readout = packet.readout;
    readout.bar = int(bar);
    readout.beat = int(beat);
    readout.tick = int(tick);
    if (meter != -1)
        readout.meter = MPCMeter::text(meter);
    if (tempo != -1)
        readout.tempo = double(tempo) / 100.0;
    if (loop != -1)
        readout.loop = loop == 1;
    if (loopStart != -1 && loopEnd != -1)
        readout.loopRange = MPCTransportReadout::BarRange{int(loopStart), int(loopEnd)};
    if (bars != -1)
        readout.bars = int(bars);
    return packet;
}

bool MPCSequencePacket::isUnavailable(QStringView line)
{
    static constexpr QStringView keyword = u"ZQ_MPC_SEQUENCE_UNAVAILABLE";
    return line.startsWith(keyword) && (line.size() == keyword.size() || line[keyword.size()] == u' ');
}
