#include "MPCTransportReadout.h"

#include "core/DecimalText.h"

#include <QList>

bool MPCMeter::isValid(qint64 code)
{
    if (code < 100 || code > 3299)
        return false;
    switch (code % 100) {
    case 1: case 2: case 4: case 8: case 16: case 32:
        return true;
    default:
        return false;
    }
}

QString MPCMeter::text(qint64 code)
{
    return QString::number(code / 100) + u'/' + QString::number(code % 100);
}

std::optional<MPCTransportReadout> MPCTransportReadout::fromTimelineLine(QStringView line)
{
    // Only spaces separate; a tab stays inside its field and spoils it.
    const QList<QStringView> fields = line.split(u' ', Qt::SkipEmptyParts);
    if (fields.size() != 10 || fields[0] != u"ZQ_MPC_TIMELINE")
        return std::nullopt;
    qint64 n[10];
    for (int i = 1; i < 10; ++i) {
        const std::optional<qint64> value = DecimalText::signedDecimal(fields[i]);
        if (!value)
            return std::nullopt;
        n[i] = *value;
    }
    const qint64 stamp = n[1], bar = n[2], beat = n[3], tick = n[4], meter = n[5], tempo = n[6],
                 loop = n[7], loopStart = n[8], loopEnd = n[9];
    if (stamp <= 0 || bar < 1 || bar > 9999 || beat < 1 || beat > 32 || tick < 0 || tick > 999
        || !MPCMeter::isValid(meter) || (tempo != 0 && (tempo < 400 || tempo > 99900))
        || (loop != 0 && loop != 1))
        return std::nullopt;

    MPCTransportReadout readout;
    readout.bar = int(bar);
    readout.beat = int(beat);
    readout.tick = int(tick);
    readout.meter = MPCMeter::text(meter);
    if (tempo != 0)
        readout.tempo = double(tempo) / 100.0;
    readout.loop = loop == 1;
    // A range the bridge could not fill in is dropped, not the whole line.
    if (loopStart >= 1 && loopStart <= 9999 && loopEnd <= 9999 && loopEnd >= loopStart)
        readout.loopRange = BarRange{int(loopStart), int(loopEnd)};
    return readout;
}
