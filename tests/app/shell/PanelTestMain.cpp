// main() of the device panel's tests. Like the application's own main it
// first answers ssh's askpass requests, so a password login started by a
// test asks this very executable; then a QApplication on the offscreen
// platform (unless another is asked for), private settings and data
// folders, and Russian as the interface language, so that texts compare with
// their source form.
#include "core/AppSettings.h"
#include "core/SL.h"
#include "devices/MPCPassword.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    MPCPassword::answerPasswordRequest();

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    const QDir folder(home.path());
    folder.mkdir(QStringLiteral("config"));
    folder.mkdir(QStringLiteral("data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder.filePath(QStringLiteral("data"))));

    AppSettings::configure();
    QApplication application(argc, argv);
    SL::set(QStringLiteral("ru"));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
