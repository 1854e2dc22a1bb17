// Runs in a process of its own: the catalog is read once per process, and
// here the resources folder holds none.
#include "core/SL.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class EmptyResources : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        qputenv("VANTLER_RESOURCES", m_folder.path().toLocal8Bit());
    }

private:
    QTemporaryDir m_folder;
};

const auto *environment = ::testing::AddGlobalTestEnvironment(new EmptyResources);

} // namespace

TEST(SLWithoutCatalog, EveryTextStaysRussian)
{
    for (const char *code : {"system", "ru", "en", "es"}) {
        QSettings().setValue(QLatin1String(SL::key), QString::fromUtf8(code));
        EXPECT_EQ(SL::tr("Нет данных"), QStringLiteral("Нет данных")) << code;
        EXPECT_EQ(SL::tr("Такт, доля и тик {0}. {1}. {2}. {3}. {4}", "1.1.0", "4/4", "", "", "PLAY"),
                  QStringLiteral("Такт, доля и тик 1.1.0. 4/4. . . PLAY"))
            << code;
        EXPECT_EQ(SL::choices().first().second, QStringLiteral("Язык системы")) << code;
    }
    EXPECT_TRUE(SL::catalog().isEmpty());
}
