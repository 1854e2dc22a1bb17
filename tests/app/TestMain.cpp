// Shared main for the application's tests: a core application object, the
// application's settings identity, and a private settings folder so no test
// reads or writes the user's own preferences.
#include "core/AppSettings.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir config;
    if (!config.isValid())
        return 2;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QCoreApplication application(argc, argv);
    AppSettings::configure();
    return RUN_ALL_TESTS();
}
