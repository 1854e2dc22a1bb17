#include "core/SL.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

// The catalog of this test program, in place before the first translation.
class CatalogEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        write(QStringLiteral("ScreenLocales.json"), R"({
            "Нет данных": ["No data", "Sin datos"],
            "Только английский": ["English only"],
            "Такт {1}, доля {0}": ["Bar {1}, beat {0}", "Tiempo {0} del compás {1}"],
            "Язык системы": ["System language", "Idioma del sistema", "ignored"]
        })");
        qputenv("VANTLER_RESOURCES", m_folder.path().toLocal8Bit());
    }

    QString write(const QString &name, const QByteArray &contents) const
    {
        QFile file(QDir(m_folder.path()).filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return file.fileName();
    }

private:
    QTemporaryDir m_folder;
};

CatalogEnvironment *environment =
    static_cast<CatalogEnvironment *>(::testing::AddGlobalTestEnvironment(new CatalogEnvironment));

class SLTest : public ::testing::Test
{
protected:
    void SetUp() override { QSettings().remove(QLatin1String(SL::key)); }
    void TearDown() override { QSettings().remove(QLatin1String(SL::key)); }
    static void prefer(const char *code) { QSettings().setValue(QLatin1String(SL::key), QString::fromUtf8(code)); }
};

} // namespace

TEST(SLResolve, PreferenceThenSystemLanguage)
{
    const struct
    {
        std::optional<QString> preference;
        std::optional<QString> preferred;
        const char *language;
    } cases[] = {
        {"system", "es-MX", "es"}, {"system", "pt-BR", "en"}, {"system", std::nullopt, "en"},
        {std::nullopt, "ru-RU", "ru"}, {std::nullopt, "es_419", "es"}, {"system", "RU", "ru"},
        {"system", "", "en"}, {"system", "ru", "ru"}, {"system", "rus", "en"},
        {"de", "ru-RU", "ru"}, {"EN", "es", "es"},
        {"ru", "en-US", "ru"}, {"en", "ru", "en"}, {"es", std::nullopt, "es"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SL::resolve(c.preference, c.preferred), QString::fromUtf8(c.language))
            << c.preference.value_or("(none)").toStdString() << " / " << c.preferred.value_or("(none)").toStdString();
}

TEST_F(SLTest, StoredPreference)
{
    EXPECT_EQ(SL::preference(), QStringLiteral("system"));
    EXPECT_FALSE(SL::set(QStringLiteral("system"))); // absent already means "system"
    EXPECT_TRUE(SL::set(QStringLiteral("en")));
    EXPECT_FALSE(SL::set(QStringLiteral("en")));
    EXPECT_EQ(SL::preference(), QStringLiteral("en"));
    EXPECT_EQ(QSettings().value(QStringLiteral("interfaceLanguage")).toString(), QStringLiteral("en"));
    EXPECT_FALSE(SL::set(QStringLiteral("xx")));
    EXPECT_FALSE(SL::set(QStringLiteral("EN")));
    EXPECT_EQ(SL::preference(), QStringLiteral("en"));
    EXPECT_TRUE(SL::set(QStringLiteral("system")));
    EXPECT_EQ(SL::preference(), QStringLiteral("system"));

    // A code written by other means is kept but followed as "system".
    prefer("de");
    EXPECT_EQ(SL::preference(), QStringLiteral("de"));
    EXPECT_EQ(SL::language(), SL::resolve(std::nullopt, SL::preferredSystemLanguage()));
    EXPECT_TRUE(SL::set(QStringLiteral("system")));
}

TEST_F(SLTest, TranslatesIntoTheChosenLanguage)
{
    const struct
    {
        const char *preference;
        const char *noData;
        const char *englishOnly;
        const char *position;
    } cases[] = {
        {"ru", "Нет данных", "Только английский", "Такт 12, доля 3"},
        {"en", "No data", "English only", "Bar 12, beat 3"},
        {"es", "Sin datos", "Только английский", "Tiempo 3 del compás 12"},
    };
    for (const auto &c : cases) {
        prefer(c.preference);
        EXPECT_EQ(SL::tr("Нет данных"), QString::fromUtf8(c.noData)) << c.preference;
        EXPECT_EQ(SL::tr("Только английский"), QString::fromUtf8(c.englishOnly)) << c.preference;
        EXPECT_EQ(SL::tr("Такт {1}, доля {0}", 3, 12), QString::fromUtf8(c.position)) << c.preference;
        EXPECT_EQ(SL::tr("Нет в каталоге {0}", "x"), QStringLiteral("Нет в каталоге x")) << c.preference;
    }
}

TEST_F(SLTest, FillsPlaceholders)
{
    prefer("en");
    const struct
    {
        QString result;
        const char *expected;
    } cases[] = {
        {SL::tr("{1} {0}", "a", "b"), "b a"},
        {SL::tr("{2}", "a"), "{2}"},
        {SL::tr("{0}{0}", 7), "77"},
        {SL::tr("{0} {99999999999999999999}", 1), "1 {99999999999999999999}"},
        {SL::tr("{0}"), "{0}"},
        {SL::tr("{ 0} {-1} {0", "a"), "{ 0} {-1} {0"},
        {SL::tr("{0} {1}", "{1}", "x"), "{1} x"},
        {SL::tr("{000}", "a"), "a"},
        {SL::tr("{0} {1} {2} {3}", -3, quint64(18446744073709551615u), 120.5, true), "-3 18446744073709551615 120.5 true"},
        {SL::tr("{0}|{1}", QStringLiteral("Студия"), QString()), "Студия|"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.result, QString::fromUtf8(c.expected));
}

TEST_F(SLTest, ChoicesInOrderWithTheSystemLabelTranslated)
{
    prefer("es");
    const QList<QPair<QString, QString>> expected = {
        {"system", "Idioma del sistema"}, {"ru", "Русский"}, {"en", "English"}, {"es", "Español"}};
    EXPECT_EQ(SL::choices(), expected);
}

TEST_F(SLTest, TranslatesFromManyThreads)
{
    prefer("en");
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                wrong += SL::tr("Такт {1}, доля {0}", i, 1) != QStringLiteral("Bar 1, beat %1").arg(i);
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

TEST(SLCatalog, UnusableFilesGiveAnEmptyCatalog)
{
    const struct
    {
        const char *name;
        QByteArray contents;
    } cases[] = {
        {"not-json.json", "{\"a\": [\"b\""},
        {"array.json", "[[\"a\"]]"},
        {"not-an-array.json", "{\"a\": \"b\"}"},
        {"number.json", "{\"a\": [\"b\", 1]}"},
        {"one-bad-entry.json", "{\"a\": [\"b\"], \"c\": {}}"},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(SL::loadCatalog(environment->write(QString::fromUtf8(c.name), c.contents)).isEmpty()) << c.name;
    EXPECT_TRUE(SL::loadCatalog(QStringLiteral("/nonexistent/ScreenLocales.json")).isEmpty());

    const QHash<QString, QStringList> empty = SL::loadCatalog(environment->write("empty.json", "{}"));
    EXPECT_TRUE(empty.isEmpty());
    const QHash<QString, QStringList> good =
        SL::loadCatalog(environment->write("good.json", "{\"Да\": [\"Yes\", \"Sí\", \"Oui\"], \"Нет\": []}"));
    EXPECT_EQ(good.value("Да"), (QStringList{"Yes", "Sí", "Oui"}));
    EXPECT_EQ(good.value("Нет"), QStringList());
    EXPECT_EQ(good.size(), 2);
}
