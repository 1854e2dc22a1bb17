#include "DecimalText.h"

std::optional<qint32> DecimalText::parse(const QByteArray &text)
{
    constexpr qint64 smallest = std::numeric_limits<qint32>::min(), largest = std::numeric_limits<qint32>::max();
    if (text.startsWith('+')) {
        const std::optional<quint64> magnitude = unsignedDecimal(QByteArrayView(text).sliced(1));
        if (!magnitude || *magnitude > quint64(largest))
            return std::nullopt;
        return qint32(*magnitude);
    }
    const std::optional<qint64> value = signedDecimal(text);
    if (!value || *value < smallest || *value > largest)
        return std::nullopt;
    return qint32(*value);
}
