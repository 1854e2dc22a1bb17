#pragma once

#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

// Identifiers in their canonical 36-character text: upper case where they
// are stored or name a keyring item or file, lower case in host-key aliases.
namespace UUIDText {
// Accepts exactly the canonical form (8-4-4-4-12 hexadecimal digits, either
// case); braces, missing hyphens or extra characters are refused.
std::optional<QUuid> parse(QStringView text);
QString upper(const QUuid &id);
QString lower(const QUuid &id);
}
