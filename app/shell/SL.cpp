#include "SL.h"

#include "AppResources.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QSettings>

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
    const QVariant stored = QSettings().value(QLatin1String(key));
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
    QSettings().setValue(QLatin1String(key), code);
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
    static const QRegularExpression placeholder(QStringLiteral("\\{([0-9]+)\\}"));
    QList<QRegularExpressionMatch> matches;
    for (auto it = placeholder.globalMatch(text); it.hasNext();)
        matches.append(it.next());
    QString result = text;
    // From the last match to the first, so earlier positions stay valid.
    for (auto it = matches.crbegin(); it != matches.crend(); ++it) {
        bool ok = false;
        const qulonglong n = it->captured(1).toULongLong(&ok);
        if (!ok || n >= qulonglong(arguments.size()))
            continue;
        result.replace(it->capturedStart(0), it->capturedLength(0), arguments.at(qsizetype(n)));
    }
    return result;
}
