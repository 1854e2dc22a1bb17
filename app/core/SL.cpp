#include "SL.h"

#include "AppResources.h"
#include "DecimalText.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QSettings>

#include <limits>
#include <memory>
#include <mutex>

QHash<QString, QStringList> SL::loadCatalog(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return {};
    QHash<QString, QStringList> catalog;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isArray())
            return {};
        QStringList translations;
        for (const QJsonValue &value : it.value().toArray()) {
            if (!value.isString())
                return {};
            translations.append(value.toString());
        }
        catalog.insert(it.key(), translations);
    }
    return catalog;
}

namespace {

QString codeBeforeSeparator(const QString &tag)
{
    qsizetype end = tag.size();
    for (qsizetype i = 0; i < tag.size(); ++i) {
        if (tag[i] == u'-' || tag[i] == u'_') {
            end = i;
            break;
        }
    }
    return tag.left(end).toLower();
}

// The preference is read on every tr() call, from any thread. Making a
// QSettings costs tens of microseconds and reading from one a fraction of
// one, so all calls share one object under a lock. Writes made through any
// other QSettings of this process are visible in it at once.
class SharedSettings
{
public:
    QVariant value(const QString &name)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return current().value(name);
    }

    void setValue(const QString &name, const QVariant &value)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        current().setValue(name, value);
        current().sync();
    }

private:
    QSettings &current()
    {
        // Follows the application's identity should it be set late.
        if (!m_settings || m_settings->organizationName() != QCoreApplication::organizationName()
            || m_settings->applicationName() != QCoreApplication::applicationName()) {
            m_settings = std::make_unique<QSettings>();
            // No thread's event loop may sync it behind the lock's back.
            m_settings->moveToThread(nullptr);
        }
        return *m_settings;
    }

    std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};

SharedSettings &sharedSettings()
{
    // Never destroyed: tr() may run while static objects are torn down.
    static SharedSettings *settings = new SharedSettings;
    return *settings;
}

bool isChoice(const QString &code)
{
    return code == u"system" || code == u"ru" || code == u"en" || code == u"es";
}

} // namespace

const QHash<QString, QStringList> &SL::catalog()
{
    static std::once_flag once;
    static QHash<QString, QStringList> loaded;
    std::call_once(once, [] { loaded = loadCatalog(AppResources::path(QStringLiteral("ScreenLocales.json"))); });
    return loaded;
}

QString SL::preference()
{
    const QVariant stored = sharedSettings().value(QLatin1String(key));
    if (!stored.isValid())
        return QStringLiteral("system");
    return stored.toString();
}

std::optional<QString> SL::preferredSystemLanguage()
{
    const QStringList languages = QLocale::system().uiLanguages();
    if (languages.isEmpty())
        return std::nullopt;
    return languages.first();
}

QString SL::language()
{
    return resolve(preference(), preferredSystemLanguage());
}

QList<QPair<QString, QString>> SL::choices()
{
    return {
        {QStringLiteral("system"), tr(QStringLiteral("Язык системы"))},
        {QStringLiteral("ru"), QStringLiteral("Русский")},
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("es"), QStringLiteral("Español")},
    };
}

QString SL::resolve(const std::optional<QString> &preference, const std::optional<QString> &preferred)
{
    if (preference && (*preference == u"ru" || *preference == u"en" || *preference == u"es"))
        return *preference;
    if (!preferred)
        return QStringLiteral("en");
    const QString code = codeBeforeSeparator(*preferred);
    if (code == u"ru" || code == u"es")
        return code;
    return QStringLiteral("en");
}

bool SL::set(const QString &code)
{
    if (!isChoice(code) || code == preference())
        return false;
    sharedSettings().setValue(QLatin1String(key), code);
    return true;
}

QString SL::translate(const QString &text)
{
    const QString lang = language();
    if (lang == u"ru")
        return text;
    const qsizetype position = lang == u"es" ? 1 : 0;
    const auto it = catalog().constFind(text);
    if (it == catalog().constEnd() || it->size() <= position)
        return text;
    return it->at(position);
}

QString SL::fill(const QString &text, const QStringList &arguments)
{
    // Every "{digits}" in the text, in one pass (the matches of \{([0-9]+)\}),
    // filled from a copy of the text, so an argument that itself contains
    // "{1}" is never filled again.
    QString result;
    result.reserve(text.size() + 16 * arguments.size());
    qsizetype copied = 0;
    for (qsizetype open = text.indexOf(u'{'); open >= 0; open = text.indexOf(u'{', open + 1)) {
        qsizetype close = open + 1;
        while (close < text.size() && text[close] >= u'0' && text[close] <= u'9')
            ++close;
        if (close == open + 1 || close == text.size() || text[close] != u'}')
            continue;
        // An index without an argument, or too large to read, stays as written.
        const std::optional<quint64> n = DecimalText::unsignedDecimal(QStringView(text).sliced(open + 1, close - open - 1));
        if (n && *n < quint64(arguments.size())) {
            result.append(QStringView(text).sliced(copied, open - copied));
            result.append(arguments.at(qsizetype(*n)));
            copied = close + 1;
        }
        open = close;
    }
    result.append(QStringView(text).sliced(copied));
    return result;
}

QString SL::fillConversions(const QString &format, const QStringList &values)
{
    static const QRegularExpression conversion(QStringLiteral("%[0-9.]*[dfs@]"));
    QString result;
    qsizetype at = 0;
    int next = 0;
    auto it = conversion.globalMatch(format);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += format.mid(at, match.capturedStart() - at);
        result += next < values.size() ? values.at(next++) : match.captured();
        at = match.capturedEnd();
    }
    return result + format.mid(at);
}
