// Shared main for the widget tests: Qt's offscreen platform unless another is
// asked for, private settings and data folders, and Russian as the interface
// language, so texts compare with their source form. Built with
// VANTLER_TEST_ANSWERS_ASKPASS it first answers ssh's askpass requests, as the
// application's own main does, so a password login started by a test asks
// this very executable.
#include "core/AppSettings.h"
#include "core/SL.h"
#if defined(VANTLER_TEST_ANSWERS_ASKPASS)
#include "devices/MPCPassword.h"
#endif

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
#if defined(VANTLER_TEST_ANSWERS_ASKPASS)
    MPCPassword::answerPasswordRequest();
#endif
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
