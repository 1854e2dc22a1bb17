#pragma once

#include <QByteArray>
#include <QChar>
#include <QtGlobal>

#include <limits>
#include <optional>

// Strict decimal numbers, the one reading of them everywhere: ASCII digits
// only, no surrounding space, nothing that overflows. The agent's record and
// status lines take no sign on unsigned values and an optional minus on
// signed ones.
namespace DecimalText {


constexpr char16_t unit(QChar c) { return c.unicode(); }
constexpr char16_t unit(char c) { return char16_t(static_cast<unsigned char>(c)); }

template <typename Text> std::optional<quint64> unsignedDecimal(const Text &text)
{
    if (text.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (const auto c : text) {
        const char16_t code = unit(c);
        if (code < u'0' || code > u'9')
            return std::nullopt;
        const unsigned digit = unsigned(code - u'0');
        if (value > (std::numeric_limits<quint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

template <typename Text> std::optional<qint64> signedDecimal(const Text &text)
{
    const bool negative = !text.isEmpty() && unit(text.front()) == u'-';
    const std::optional<quint64> magnitude = unsignedDecimal(negative ? text.sliced(1) : text);
    if (!magnitude)
        return std::nullopt;
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    if (*magnitude > limit)
        return std::nullopt;
    return negative ? qint64(0 - *magnitude) : qint64(*magnitude);
}

// A decimal 32-bit integer as a person or a system file writes it: an
// optional "+" or "-", then digits, nothing else, no overflow.
std::optional<qint32> parse(const QByteArray &text);

}
