// Every Russian text the application hands to SL::tr must have an English and
// a Spanish translation in the shipped catalog. The texts are collected from
// the sources themselves, so code added later is checked without a list to
// keep: string literals in tr(...) and SL::noop(...) calls, and every text in
// PlatformTexts.h (the variants of every platform).
#include "core/SL.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

const QString sourceDir = QStringLiteral(VANTLER_SOURCE_DIR);

bool isRussian(const QString &text)
{
    for (const QChar c : text) {
        if (c.script() == QChar::Script_Cyrillic)
            return true;
    }
    return false;
}

// The source with comments blanked out, string and character literals kept.
QString withoutComments(const QString &source)
{
    QString out = source;
    enum { Code, Line, Block, String, Char } state = Code;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out[i], next = i + 1 < out.size() ? out[i + 1] : QChar();
        switch (state) {
        case Code:
            if (c == u'/' && next == u'/')
                state = Line;
            else if (c == u'/' && next == u'*')
                state = Block;
            else if (c == u'"')
                state = String;
            else if (c == u'\'')
                state = Char;
            break;
        case Line:
            if (c == u'\n')
                state = Code;
            break;
        case Block:
            if (c == u'*' && next == u'/') {
                out[i] = out[i + 1] = u' ';
                ++i;
                state = Code;
            }
            break;
        case String:
        case Char:
            if (c == u'\\')
                ++i;
            else if (c == (state == String ? u'"' : u'\''))
                state = Code;
            break;
        }
        if ((state == Line || state == Block) && c != u'\n')
            out[i] = u' ';
    }
    return out;
}

// Decodes the adjacent C++ string literals starting at `at` (after an
// optional encoding prefix). No value when there is no literal there.
std::optional<QString> literalAt(const QString &code, qsizetype at)
{
    QByteArray bytes;
    bool any = false;
    for (;;) {
        while (at < code.size() && code[at].isSpace())
            ++at;
        for (const QString &prefix : {QStringLiteral("u8\""), QStringLiteral("u\""), QStringLiteral("\"")}) {
            if (QStringView(code).sliced(at).startsWith(prefix)) {
                at += prefix.size();
                goto body;
            }
        }
        break;
    body:
        any = true;
        while (at < code.size() && code[at] != u'"') {
            QChar c = code[at++];
            if (c != u'\\') {
                bytes += QString(c).toUtf8();
                continue;
            }
            c = code[at++];
            switch (c.unicode()) {
            case u'n': bytes += '\n'; break;
            case u't': bytes += '\t'; break;
            case u'r': bytes += '\r'; break;
            case u'0': bytes += '\0'; break;
            case u'x': {
                qsizetype end = at;
                while (end < code.size() && isxdigit(code[end].toLatin1()))
                    ++end;
                bytes += char(QStringView(code).sliced(at, end - at).toUInt(nullptr, 16));
                at = end;
                break;
            }
            case u'u':
                bytes += QString(QChar(QStringView(code).sliced(at, 4).toUShort(nullptr, 16))).toUtf8();
                at += 4;
                break;
            default: bytes += QString(c).toUtf8(); break; // \" \\ \'
            }
        }
        ++at; // closing quote
    }
    return any ? std::optional<QString>(QString::fromUtf8(bytes)) : std::nullopt;
}

struct Use
{
    QString text;
    QString where;
};

QList<Use> collectTexts()
{
    QList<Use> uses;
    static const QRegularExpression call(
        QStringLiteral(R"((?<![\w.>])(?:SL::)?(?:tr|noop)\s*\(\s*(?:QStringLiteral\s*\(|QString::fromUtf8\s*\()?)"));
    QDirIterator files(QDir(sourceDir).filePath(QStringLiteral("app")),
                       {QStringLiteral("*.h"), QStringLiteral("*.cpp"), QStringLiteral("*.mm")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString code = withoutComments(QString::fromUtf8(file.readAll()));
        const QString where = QDir(sourceDir).relativeFilePath(path);
        if (path.endsWith(QStringLiteral("/PlatformTexts.h"))) {
            static const QRegularExpression constant(QStringLiteral(R"(constexpr\s+char\s+\w+\[\]\s*=\s*)"));
            for (auto it = constant.globalMatch(code); it.hasNext();) {
                if (const auto text = literalAt(code, it.next().capturedEnd()))
                    uses.append({*text, where});
            }
        }
        for (auto it = call.globalMatch(code); it.hasNext();) {
            if (const auto text = literalAt(code, it.next().capturedEnd()))
                uses.append({*text, where});
        }
    }
    return uses;
}

const QHash<QString, QStringList> &shippedCatalog()
{
    static const QHash<QString, QStringList> catalog =
        SL::loadCatalog(QDir(sourceDir).filePath(QStringLiteral("app/resources/ScreenLocales.json")));
    return catalog;
}

// Numbered placeholders as a sorted list, printf conversions in their order.
QStringList placeholders(const QString &text)
{
    static const QRegularExpression numbered(QStringLiteral(R"(\{[0-9]+\})"));
    QStringList found;
    for (auto it = numbered.globalMatch(text); it.hasNext();)
        found.append(it.next().captured());
    found.sort();
    return found;
}

QStringList conversions(const QString &text)
{
    static const QRegularExpression conversion(QStringLiteral(R"(%[-+ #0-9.]*[a-zA-Z@%])"));
    QStringList found;
    for (auto it = conversion.globalMatch(text); it.hasNext();)
        found.append(it.next().captured());
    return found;
}

} // namespace

TEST(Catalog, CollectsTheTextsOfTheSources)
{
    QSet<QString> texts;
    for (const Use &use : collectTexts())
        texts.insert(use.text);
    // Texts known to be passed in each way the collector understands.
    for (const char *known : {"Пустой PNG", "Язык системы", "Системная связка ключей: {0}", "Связка ключей macOS: {0}"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(known))) << known;
}

TEST(Catalog, EveryTextOfTheCodeHasBothTranslations)
{
    ASSERT_FALSE(shippedCatalog().isEmpty()) << "app/resources/ScreenLocales.json did not load";
    for (const Use &use : collectTexts()) {
        if (!isRussian(use.text))
            continue;
        const QStringList translations = shippedCatalog().value(use.text);
        EXPECT_TRUE(translations.size() >= 2 && !translations[0].isEmpty() && !translations[1].isEmpty())
            << use.where.toStdString() << ": no English and Spanish for \"" << use.text.toStdString() << "\"";
    }
}

TEST(Catalog, TranslationsKeepPlaceholdersAndFormats)
{
    for (auto it = shippedCatalog().cbegin(); it != shippedCatalog().cend(); ++it) {
        const QString &source = it.key();
        EXPECT_EQ(it->size(), 2) << source.toStdString();
        for (const QString &translation : *it) {
            EXPECT_FALSE(translation.isEmpty()) << source.toStdString();
            EXPECT_EQ(placeholders(translation), placeholders(source)) << source.toStdString();
            EXPECT_EQ(conversions(translation), conversions(source)) << source.toStdString();
            EXPECT_EQ(translation.startsWith(u' '), source.startsWith(u' ')) << source.toStdString();
            EXPECT_EQ(translation.endsWith(u' '), source.endsWith(u' ')) << source.toStdString();
        }
    }
}
