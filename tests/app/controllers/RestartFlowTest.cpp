// Restarting the instrument's application from the window: the confirmation,
// what the window shows and refuses meanwhile, reconnecting while the
// application comes up, and how a failed restart is reported. The remote
// scripts are answered by the test; the reconnections are real sessions.
#include "ShellWindowFixture.h"
#include "WindowButtonsByName.h"

#include "controllers/ConnectionController.h"
#include "controllers/MPCDevicePanel.h"
#include "controllers/RemoteControls.h"
#include "controllers/RestartFlow.h"
#include "devices/MPCApplicationRestart.h"
#include "core/ScreenError.h"
#include "stream/ScreenSession.h"
#include "ui/HardwareButton.h"
#include "ui/MPCRemoteButton.h"
#include "ui/MainWindow.h"
#include "ui/RemoteStrip.h"
#include "ui/ViewportImageView.h"
#include "ui/ViewportStatusLabel.h"

#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <memory>

namespace {

// The instrument's side of the two scripts: the service keeps its invocation
// until the test says it has restarted.
struct RemoteService
{
    const QString before = QString(32, u'a');
    const QString after = QString(32, u'b');
    std::optional<QString> scheduleFailure;
    std::atomic<bool> restarted{false};
    std::atomic<int> schedules{0};
};

MPCApplicationRestart::Execute answer(std::shared_ptr<RemoteService> service)
{
    return [service](const QString &script) {
        if (script.contains(QLatin1String("--no-block restart"))) {
            ++service->schedules;
            if (service->scheduleFailure)
                throw ScreenError::invalid(*service->scheduleFailure);
            return QStringLiteral("ZQ_MPC_INVOCATION=") + service->before;
        }
        return QStringLiteral("ZQ_MPC_INVOCATION=") + (service->restarted ? service->after : service->before);
    };
}

const QJsonObject lamps{{"stderr", "ZQ_MPC_LEDS 3 0 0 0 0 0\n"}};

class WindowRestart : public ShellWindow
{
protected:
    void goLive()
    {
        device = instrument(QStringLiteral("Studio"));
        save(device);
        play(liveStream({lamps}));
        launch();
        RestartFlow &restart = app->restart();
        restart.makeRestart = [this](const SSHConfiguration &) {
            ++restartsMade;
            return MPCApplicationRestart(answer(service));
        };
        restart.pollMilliseconds = 20;
        restart.retryMilliseconds = 50;
        ASSERT_TRUE(waitLive());
        ASSERT_TRUE(runUntil([&] { return controlsEnabled(); }));
    }

    QMessageBox *confirmation()
    {
        QTest::mouseClick(windowButton(app->window(), "restart"), Qt::LeftButton);
        const QList<QMessageBox *> boxes = openBoxes();
        return boxes.size() == 1 ? boxes.front() : nullptr;
    }

    static void choose(QMessageBox *box, const QString &title)
    {
        for (QAbstractButton *button : box->buttons())
            if (button->text() == title) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        ADD_FAILURE() << "no button " << title.toStdString();
    }

    void confirmRestart()
    {
        QMessageBox *box = confirmation();
        ASSERT_TRUE(box);
        choose(box, QStringLiteral("Перезапустить MPC"));
    }

    bool controlsEnabled() const
    {
        const RemoteStrip *strip = this->strip();
        bool enabled = strip->shiftButton()->isEnabled();
        for (MPCRemoteButton *button : strip->controlButtons())
            enabled = enabled && button->isEnabled();
        return enabled;
    }

    bool controlsDisabledAndDark() const
    {
        const RemoteStrip *strip = this->strip();
        bool off = !strip->shiftButton()->isEnabled() && !strip->shiftButton()->lampOn();
        for (MPCRemoteButton *button : strip->controlButtons())
            off = off && !button->isEnabled() && !button->lampOn();
        return off;
    }

    QList<HardwareButton *> windowButtons() const
    {
        const MainWindow &window = app->window();
        return {windowButton(window, "connect"), windowButton(window, "settings"), windowButton(window, "record"), windowButton(window, "restart"),
                windowButton(window, "devices")};
    }

    MPCDevice device;
    std::shared_ptr<RemoteService> service = std::make_shared<RemoteService>();
    int restartsMade = 0;
};

} // namespace

TEST_F(WindowRestart, CancellingTheConfirmationChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(goLive());
    ScreenSession *session = app->connection().session();
    const QString shownState = state(), shownMessage = message();

    QMessageBox *box = confirmation();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Перезапустить приложение MPC?"));
    // A second click while the question is open asks nothing more.
    QTest::mouseClick(windowButton(app->window(), "restart"), Qt::LeftButton);
    EXPECT_EQ(openBoxes().size(), 1);

    choose(box, QStringLiteral("Отмена"));
    spin(100);
    EXPECT_TRUE(openBoxes().isEmpty());
    EXPECT_EQ(restartsMade, 0);
    EXPECT_FALSE(app->restart().restarting());
    EXPECT_EQ(app->connection().session(), session);
    EXPECT_EQ(state(), shownState);
    EXPECT_EQ(message(), shownMessage);
    EXPECT_TRUE(app->connection().latest());
    EXPECT_TRUE(controlsEnabled());
    for (HardwareButton *button : windowButtons())
        EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
}

TEST_F(WindowRestart, ReconnectsUntilTheScreenComesBack)
{
    ASSERT_NO_FATAL_FAILURE(goLive());
    const QJsonArray refused{QJsonObject{{"stderr", "ssh: connect to host 127.0.0.1 port 2222: Connection refused\n"}},
                             QJsonObject{{"exit", 255}}};
    playInTurn({refused, refused, refused, liveStream({lamps})});

    ASSERT_NO_FATAL_FAILURE(confirmRestart());
    ASSERT_TRUE(app->restart().restarting());
    EXPECT_EQ(state(), QStringLiteral("●  ПЕРЕЗАПУСК MPC"));
    EXPECT_EQ(empty(), QStringLiteral("Перезапускаю приложение MPC…"));
    EXPECT_FALSE(windowPart<ViewportStatusLabel>(app->window(), "placeholder")->isHidden());
    EXPECT_EQ(message(), QStringLiteral("Перезапускаю приложение MPC…"));
    for (HardwareButton *button : windowButtons())
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    EXPECT_TRUE(controlsDisabledAndDark());
    EXPECT_FALSE(app->connection().hasSession());
    EXPECT_FALSE(app->connection().latest());
    EXPECT_TRUE(windowPart<ViewportImageView>(app->window(), "picture")->image().isNull());
    EXPECT_FALSE(windowButton(app->window(), "snapshot")->isEnabled());

    // Meanwhile the connect toggle, the device list and the panel's choice are ignored.
    emit app->window().connectRequested();
    emit app->window().devicesRequested();
    app->panel().onConnect(device);
    spin(150);
    EXPECT_EQ(probes.started, 1);
    EXPECT_EQ(sessionsMade, 1);
    EXPECT_TRUE(openMenus().isEmpty());
    EXPECT_TRUE(app->restart().restarting());
    EXPECT_EQ(service->schedules, 1);

    service->restarted = true;
    QStringList shown;
    ASSERT_TRUE(runUntil(
        [&] {
            if (!shown.contains(message()))
                shown.append(message());
            return !app->restart().restarting();
        },
        15000));
    EXPECT_EQ(sessionsMade, 1 + 4);
    EXPECT_TRUE(live());
    EXPECT_EQ(message(), QStringLiteral("Приложение MPC перезапущено. Экран подключён."));
    // The failed attempts are not shown as ends.
    EXPECT_TRUE(shown.contains(QStringLiteral("Ожидаю экран MPC…"))) << shown.join(u'|').toStdString();
    for (const QString &text : shown)
        EXPECT_FALSE(text.startsWith(QStringLiteral("MPC не отвечает"))) << text.toStdString();
    EXPECT_EQ(connectButton()->text(), QStringLiteral("Отключить"));
    for (HardwareButton *button : windowButtons())
        EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
    EXPECT_TRUE(runUntil([&] { return controlsEnabled(); }));
    EXPECT_EQ(restartsMade, 1);
}

TEST_F(WindowRestart, FailureEndsTheRestartWithItsText)
{
    struct Case
    {
        const char *name;
        std::optional<QString> scheduleFailure;
        int deadlineMilliseconds;
        QString text;
    };
    const Case cases[] = {
        {"the restart script failed with output",
         QStringLiteral("Failed to restart acvs.service: Unit acvs.service not found."), 60000,
         QStringLiteral("Failed to restart acvs.service: Unit acvs.service not found.")},
        {"no new invocation in time", std::nullopt, 300,
         QStringLiteral("MPC не подтвердил завершение перезапуска. Попробуй подключиться вручную.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        app.reset();
        settings->clear();
        sessionsMade = 0;
        service = std::make_shared<RemoteService>();
        service->scheduleFailure = c.scheduleFailure;
        ASSERT_NO_FATAL_FAILURE(goLive());
        app->restart().deadlineMilliseconds = c.deadlineMilliseconds;

        ASSERT_NO_FATAL_FAILURE(confirmRestart());
        ASSERT_TRUE(runUntil([&] { return !app->restart().restarting(); }, 5000));
        EXPECT_EQ(empty(), c.text);
        EXPECT_FALSE(windowPart<ViewportStatusLabel>(app->window(), "placeholder")->isHidden());
        EXPECT_EQ(message(), c.text);
        EXPECT_EQ(state(), QStringLiteral("●  НЕТ СОЕДИНЕНИЯ"));
        EXPECT_EQ(connectButton()->text(), QStringLiteral("Подключить"));
        for (HardwareButton *button : {connectButton(), windowButton(app->window(), "settings"),
                                       windowButton(app->window(), "restart"), windowButton(app->window(), "devices")})
            EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
        EXPECT_FALSE(windowButton(app->window(), "record")->isEnabled());
        EXPECT_FALSE(app->connection().hasSession());
        EXPECT_EQ(sessionsMade, 1);
        EXPECT_TRUE(controlsDisabledAndDark());
    }
}

TEST_F(WindowRestart, AReconnectionThatCannotBeBuiltEndsTheRestart)
{
    ASSERT_NO_FATAL_FAILURE(goLive());
    ASSERT_NO_FATAL_FAILURE(confirmRestart());
    ASSERT_TRUE(app->restart().restarting());
    // Meanwhile the address became one no connection takes.
    app->connection().port = 70000;
    service->restarted = true;
    ASSERT_TRUE(runUntil([&] { return !app->restart().restarting(); }, 5000));
    const QList<QMessageBox *> boxes = openBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->informativeText(), QStringLiteral("Проверь адрес MPC, порт и частоту кадров"));
    EXPECT_EQ(state(), QStringLiteral("●  НЕТ СОЕДИНЕНИЯ"));
    EXPECT_EQ(connectButton()->text(), QStringLiteral("Подключить"));
    for (HardwareButton *button : {connectButton(), windowButton(app->window(), "settings"), windowButton(app->window(), "restart"),
                                   windowButton(app->window(), "devices")})
        EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
    EXPECT_FALSE(app->connection().hasSession());
}

TEST_F(WindowRestart, WithoutAnInstrumentTheRestartStopsAtItsAlert)
{
    launch();
    app->restart().makeRestart = [this](const SSHConfiguration &) {
        ++restartsMade;
        return MPCApplicationRestart(answer(service));
    };
    ASSERT_TRUE(runUntil([&] { return !openMenus().isEmpty(); }, 3000));
    openMenus().front()->hide();

    ASSERT_NO_FATAL_FAILURE(confirmRestart());
    const QList<QMessageBox *> boxes = openBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->informativeText(), QStringLiteral("Сначала выбери MPC в списке устройств."));
    EXPECT_EQ(restartsMade, 0);
    EXPECT_FALSE(app->restart().restarting());
    EXPECT_EQ(state(), QStringLiteral("ОЖИДАНИЕ"));
    for (HardwareButton *button : {connectButton(), windowButton(app->window(), "restart"), windowButton(app->window(), "devices")})
        EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
}
