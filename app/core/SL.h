#pragma once

#include <QHash>
#include <QLocale>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <concepts>
#include <optional>

// Localisation. Texts are written in Russian in the code; the catalog
// ScreenLocales.json in the resources folder, keyed by the Russian text,
// supplies English (position 0) and Spanish (position 1). Anything missing
// falls back to the Russian text.
namespace SL {
inline constexpr char key[] = "interfaceLanguage";

// The catalog, read once per process from the resources folder.
const QHash<QString, QStringList> &catalog();
// Reads a catalog file; empty when it is absent, unreadable or not an object
// of string arrays.
QHash<QString, QStringList> loadCatalog(const QString &path);
QString preference();
QString language();
QList<QPair<QString, QString>> choices();
QString resolve(const std::optional<QString> &preference, const std::optional<QString> &preferred);
bool set(const QString &code);

// The first of the user's preferred UI languages, if any.
std::optional<QString> preferredSystemLanguage();

// Translation without placeholders filled, and the placeholder filling alone.
QString translate(const QString &text);
QString fill(const QString &text, const QStringList &arguments);
// Fills a translated printf-style format: each conversion (%d, %02d, %.1f,
// %@) in turn takes the next text, already formatted by the caller.
QString fillConversions(const QString &format, const QStringList &values);

// Marks a source text that reaches tr() through a variable (a table of
// texts), so the catalog check finds it.
constexpr const char *noop(const char *text) { return text; }

inline QString describe(const QString &value) { return value; }
inline QString describe(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
inline QString describe(const char *value) { return QString::fromUtf8(value); }
template <std::integral T> QString describe(T value) { return QString::number(value); }
template <std::floating_point T> QString describe(T value)
{
    return QString::number(double(value), 'g', QLocale::FloatingPointShortest);
}

template <typename... Args> QString tr(const QString &text, const Args &...arguments)
{
    if constexpr (sizeof...(Args) == 0)
        return translate(text);
    else
        return fill(translate(text), QStringList{describe(arguments)...});
}
}
