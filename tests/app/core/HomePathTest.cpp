#include "core/HomePath.h"

#include <QDir>

#include <gtest/gtest.h>

// The recordings folder as typed in the settings and as the recorder uses it.
TEST(HomePath, OnlyALeadingTildeOfItsOwnMeansTheHomeFolder)
{
    const QString home = QDir::homePath();
    const struct
    {
        QString typed;
        QString meant;
    } cases[] = {
        {QStringLiteral("~"), home},
        {QStringLiteral("~/Видео/MPC"), home + QStringLiteral("/Видео/MPC")},
        {QStringLiteral("~other/Videos"), QStringLiteral("~other/Videos")},
        {QStringLiteral("/srv/~/takes"), QStringLiteral("/srv/~/takes")},
        {QStringLiteral("takes/~"), QStringLiteral("takes/~")},
        {QString(), QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(expandHome(c.typed), c.meant) << c.typed.toStdString();
}
