#pragma once

#include <QByteArray>

#include <optional>

namespace DecimalText {
// A decimal 32-bit integer: an optional "+" or "-", then digits, nothing
// else, no overflow.
std::optional<qint32> parse(const QByteArray &text);
}
