// Reconnecting by itself: which ends are tried again, the waits between the
// attempts, the probe before each, and the user's ways of calling it off.
#include "ShellWindowFixture.h"
#include "controllers/AutoReconnect.h"
#include "controllers/ConnectionController.h"
#include "core/StoredSettings.h"
#include "ui/HardwareButton.h"
#include "ui/MainWindow.h"

#include <QSettings>

TEST(AutoReconnectWaits, OneTwoFourThenEveryTenSeconds)
{
    const int expected[] = {1000, 2000, 4000, 10000, 10000, 10000};
    for (int attempt = 1; attempt <= 6; ++attempt)
        EXPECT_EQ(AutoReconnect::delayBefore(attempt), expected[attempt - 1]) << attempt;
}

class WindowReconnect : public ShellWindow
{
protected:
    void enable() { settings->setValue(QLatin1String(StoredSettings::autoReconnectKey), true); }
};

TEST_F(WindowReconnect, OnlyALostConnectionIsTriedAgain)
{
    struct Case
    {
        const char *name;
        QJsonArray ending;
        bool retried;
    };
    const Case cases[] = {
        {"the remote host closed the connection",
         {QJsonObject{{"stderr", "Connection to 127.0.0.1 closed by remote host.\n"}}, QJsonObject{{"exit", 255}}},
         true},
        {"the keep-alive timed out",
         {QJsonObject{{"stderr", "Timeout, server 127.0.0.1 not responding.\n"}}, QJsonObject{{"exit", 255}}},
         true},
        {"the agent was killed", {QJsonObject{{"exit", 137}}}, true},
        {"the agent's stream ended", {QJsonObject{{"exit", 0}}}, true},
        {"the host key changed",
         {QJsonObject{{"stderr", "Host key verification failed.\n"}}, QJsonObject{{"exit", 255}}},
         false},
        {"the login was refused",
         {QJsonObject{{"stderr", "root@127.0.0.1: Permission denied (publickey,password).\n"}},
          QJsonObject{{"exit", 255}}},
         false},
        {"an unsupported application build",
         {QJsonObject{{"stderr", "Unsupported MPC firmware build\n"}}, QJsonObject{{"exit", 1}}},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        app.reset();
        sessionsMade = 0;
        reconnectProbes = {};
        settings->clear();
        enable();
        save(instrument(QStringLiteral("Studio")));
        QJsonArray first{upload, stdoutBytes("VANTLER 1\n" + frameRecord(0, 0, png(64, 40))),
                         QJsonObject{{"sleep", 0.3}}};
        for (const QJsonValue &step : c.ending)
            first.append(step);
        playInTurn({first, liveStream()});
        launch();
        ASSERT_TRUE(waitLive());
        ASSERT_TRUE(runUntil([&] { return !app->connection().hasSession(); }));
        if (!c.retried) {
            spin(300);
            EXPECT_EQ(state(), QStringLiteral("●  НЕТ СОЕДИНЕНИЯ"));
            EXPECT_EQ(connectButton()->text(), QStringLiteral("Подключить"));
            EXPECT_EQ(reconnectProbes.started, 0);
            EXPECT_EQ(sessionsMade, 1);
            continue;
        }
        EXPECT_EQ(state(), QStringLiteral("●  ПЕРЕПОДКЛЮЧЕНИЕ · 1"));
        EXPECT_EQ(connectButton()->text(), QStringLiteral("Отмена"));
        ASSERT_TRUE(waitLive());
        EXPECT_EQ(sessionsMade, 2);
        EXPECT_EQ(reconnectProbes.started, 1);
        EXPECT_EQ(reconnectProbes.port, 2222);
        EXPECT_EQ(app->autoReconnect().attempt(), 0);
        EXPECT_EQ(connectButton()->text(), QStringLiteral("Отключить"));
    }
}

TEST_F(WindowReconnect, AttemptsWaitForTheProbeAndCountUp)
{
    enable();
    save(instrument(QStringLiteral("Studio")));
    playInTurn({{upload, stdoutBytes("VANTLER 1\n" + frameRecord(0, 0, png(64, 40))), QJsonObject{{"sleep", 0.2}},
                 QJsonObject{{"exit", 255}}},
                liveStream()});
    reconnectProbesAnswer = false;
    launch();
    ASSERT_TRUE(waitLive());
    // The port does not answer: no ssh starts, and the count goes on.
    ASSERT_TRUE(runUntil([&] { return state() == QStringLiteral("●  ПЕРЕПОДКЛЮЧЕНИЕ · 3"); }));
    EXPECT_EQ(sessionsMade, 1);
    EXPECT_GE(reconnectProbes.started, 2);
    reconnectProbesAnswer = true;
    ASSERT_TRUE(waitLive());
    EXPECT_EQ(sessionsMade, 2);
}

TEST_F(WindowReconnect, TheUserCallsItOffOrNeverAskedForIt)
{
    struct Case
    {
        const char *name;
        bool enabled;
        bool cancel;
    };
    for (const Case c : {Case{"off by default", false, false}, Case{"the connect button cancels", true, true},
                         Case{"the menu item switched off", true, false}}) {
        SCOPED_TRACE(c.name);
        app.reset();
        sessionsMade = 0;
        reconnectProbes = {};
        settings->clear();
        if (c.enabled)
            enable();
        save(instrument(QStringLiteral("Studio")));
        playInTurn({{upload, stdoutBytes("VANTLER 1\n" + frameRecord(0, 0, png(64, 40))),
                     QJsonObject{{"sleep", 0.2}}, QJsonObject{{"exit", 255}}},
                    liveStream()});
        // The waits stay long enough for the user to act in between.
        make();
        app->autoReconnect().timeScale = 1.0;
        app->launch({});
        ASSERT_TRUE(waitLive());
        ASSERT_TRUE(runUntil([&] { return !app->connection().hasSession(); }));
        if (c.enabled && c.cancel) {
            EXPECT_EQ(connectButton()->text(), QStringLiteral("Отмена"));
            emit app->window().connectRequested();
        } else if (c.enabled) {
            emit app->window().autoReconnectToggled(false);
            EXPECT_EQ(StoredSettings::read(settings.get()).autoReconnect, false);
        }
        spin(1500);
        EXPECT_EQ(state(), QStringLiteral("●  НЕТ СОЕДИНЕНИЯ"));
        EXPECT_EQ(connectButton()->text(), QStringLiteral("Подключить"));
        EXPECT_EQ(sessionsMade, 1);
        EXPECT_EQ(reconnectProbes.started, 0);
    }
}
