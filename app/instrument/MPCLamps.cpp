#include "MPCLamps.h"

#include "core/DecimalText.h"
#include "core/SL.h"

#include <QList>

std::optional<quint8> MPCLamps::of(const MPCControl &control) const
{
    const std::pair<MPCControl, quint8> lamps[] = {
        {MPCControl::play, play},       {MPCControl::stop, stop},           {MPCControl::record, record},
        {MPCControl::overdub, overdub}, {MPCControl::playStart, playStart}, {MPCControl::tempo, tempo},
    };
    for (const auto &[owner, value] : lamps)
        if (owner == control)
            return value;
    return std::nullopt;
}

std::optional<MPCLamps> MPCLamps::fromLine(QStringView line)
{
    const QList<QStringView> fields = line.split(u' ', Qt::SkipEmptyParts);
    if (fields.size() != 7 || fields[0] != u"ZQ_MPC_LEDS")
        return std::nullopt;
    quint8 values[6];
    for (int i = 0; i < 6; ++i) {
        const std::optional<quint64> value = DecimalText::unsignedDecimal(fields[i + 1]);
        if (!value || *value > 4)
            return std::nullopt;
        values[i] = quint8(*value);
    }
    return MPCLamps{values[0], values[1], values[2], values[3], values[4], values[5]};
}

QString MPCControlFeedback::recoveredMessage(const QString &message, const QString &warning)
{
    return message == warning ? QString() : message;
}

QString MPCLamps::report(const std::optional<MPCLamps> &lamps)
{
    if (!lamps)
        return SL::tr("Лампы: нет данных");
    return SL::tr("Лампы: {0}", QStringLiteral("play=%1 stop=%2 record=%3 overdub=%4 playStart=%5 tempo=%6")
                                    .arg(lamps->play)
                                    .arg(lamps->stop)
                                    .arg(lamps->record)
                                    .arg(lamps->overdub)
                                    .arg(lamps->playStart)
                                    .arg(lamps->tempo));
}
