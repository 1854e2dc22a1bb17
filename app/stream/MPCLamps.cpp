#include "MPCLamps.h"

#include "StatusFields.h"

#include <QList>

std::optional<MPCLamps> MPCLamps::fromLine(QStringView line)
{
    const QList<QStringView> fields = line.split(u' ', Qt::SkipEmptyParts);
    if (fields.size() != 7 || fields[0] != u"ZQ_MPC_LEDS")
        return std::nullopt;
    quint8 values[6];
    for (int i = 0; i < 6; ++i) {
        const std::optional<quint64> value = StatusFields::unsignedDecimal(fields[i + 1]);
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
