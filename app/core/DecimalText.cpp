#include "DecimalText.h"

std::optional<qint32> DecimalText::parse(const QByteArray &text)
{
    std::optional<qint64> value;
    if (text.startsWith('+')) {
        if (const std::optional<quint64> magnitude = unsignedDecimal(QByteArrayView(text).sliced(1)))
            value = *magnitude <= quint64(std::numeric_limits<qint32>::max()) ? std::optional(qint64(*magnitude))
                                                                               : std::nullopt;
    } else {
        value = signedDecimal(text);
    }
    if (!value || *value < std::numeric_limits<qint32>::min() || *value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(*value);
}
