// The connection lifecycle as the window shows it: the launch, the network
// probe, the stream's first records, the metrics, every way a session ends,
// switching instruments and the device button.
#include "ShellWindowFixture.h"
#include "WindowButtonsByName.h"

#include "controllers/ConnectionController.h"
#include "controllers/MPCDevicePanel.h"
#include "controllers/RecordingFlow.h"
#include "core/PlatformTexts.h"
#include "core/StoredSettings.h"
#include "stream/ScreenSession.h"
#include "ui/HardwareButton.h"
#include "ui/MainWindow.h"
#include "ui/ViewportImageView.h"
#include "ui/ViewportStatusLabel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

namespace {

class WindowLaunch : public ShellWindow
{
};

class WindowConnection : public ShellWindow
{
protected:
    ViewportImageView *view() const { return windowPart<ViewportImageView>(app->window(), "picture"); }
    QString detail() const { return windowPart<QLabel>(app->window(), "metrics")->text(); }
};

class WindowDeviceButton : public ShellWindow
{
};

const QString chooseInstrument = QStringLiteral("Выбери MPC в списке устройств");

} // namespace

TEST_F(WindowLaunch, WithoutSavedInstrumentsAsksForOneAndOpensTheListOnce)
{
    launch();
    EXPECT_EQ(empty(), chooseInstrument);
    ASSERT_TRUE(runUntil([&] { return !openMenus().isEmpty(); }, 3000));
    // A second opening would close it again.
    spin(200);
    EXPECT_EQ(openMenus().size(), 1);
    EXPECT_EQ(probes.started, 0);
    EXPECT_EQ(sessionsMade, 0);
    EXPECT_EQ(state(), QStringLiteral("ОЖИДАНИЕ"));
}

TEST_F(WindowLaunch, InstrumentThatCannotLogInAloneWaitsForTheUser)
{
    save(instrument(QStringLiteral("Studio"), QStringLiteral("127.0.0.1"), 2222, false));
    launch();
    spin(300);
    EXPECT_EQ(empty(), chooseInstrument);
    EXPECT_EQ(probes.started, 0);
    EXPECT_EQ(sessionsMade, 0);
    EXPECT_TRUE(openMenus().isEmpty());
    EXPECT_EQ(state(), QStringLiteral("ОЖИДАНИЕ"));
    EXPECT_EQ(connectButton()->text(), QStringLiteral("Подключить"));
    EXPECT_EQ(windowButton(app->window(), "devices")->text(), QStringLiteral("Studio  ▾"));

    // Connecting needs a password first: the list opens, where it is asked for.
    QTest::mouseClick(connectButton(), Qt::LeftButton);
    EXPECT_TRUE(runUntil([&] { return openMenus().size() == 1; }, 3000));
    EXPECT_EQ(probes.started, 0);
    EXPECT_EQ(state(), QStringLiteral("ОЖИДАНИЕ"));
}

TEST_F(WindowLaunch, HandEditedSettingsNeverStopTheLaunch)
{
    struct Case
    {
        const char *name;
        QList<QPair<const char *, QVariant>> stored;
        int fps;
        int port;
        std::optional<QString> outputFolder;
    };
    const QString missingFolder = dir.filePath(QStringLiteral("not/there"));
    const Case cases[] = {
        {"rate and port the window never offers", {{"fps", 12}, {"port", 0}}, 10, 22, {}},
        {"text where numbers belong", {{"fps", "abc"}, {"port", "twenty-two"}}, 10, 22, {}},
        {"a port no probe can take", {{"fps", 15}, {"port", 70000}}, 15, 70000, {}},
        {"a relative output folder", {{"outputFolder", "clips/today"}}, 10, 22, QStringLiteral("clips/today")},
        {"an output folder that does not exist", {{"outputFolder", missingFolder}}, 10, 22, missingFolder},
        {"a broken instrument list", {{"savedMPCs", "[{\"id\":"}, {"selectedMPC", "nobody"}}, 10, 22, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        app.reset();
        settings->clear();
        for (const auto &[key, value] : c.stored)
            settings->setValue(QLatin1String(key), value);
        settings->sync();

        launch();
        EXPECT_TRUE(app->window().isVisible());
        EXPECT_EQ(empty(), chooseInstrument);
        EXPECT_EQ(app->connection().fps, c.fps);
        EXPECT_EQ(app->connection().port, c.port);
        EXPECT_EQ(app->recording().outputFolder, c.outputFolder.value_or(StoredSettings::defaultOutputFolder()));
        EXPECT_TRUE(runUntil([&] { return !openMenus().isEmpty(); }, 3000));
    }
}

TEST_F(WindowLaunch, StoredFrameRateReachesTheSessionNormalised)
{
    settings->setValue(QLatin1String(StoredSettings::fpsKey), 12);
    settings->setValue(QLatin1String(StoredSettings::portKey), 0);
    save(instrument(QStringLiteral("Studio")));
    play(liveStream());
    launch();
    ASSERT_TRUE(waitLive());
    ASSERT_EQ(configurations.size(), 1u);
    EXPECT_EQ(configurations[0].fps(), 10);
    // The instrument's own port, not the stored one.
    EXPECT_EQ(configurations[0].port(), 2222);
}

TEST_F(WindowLaunch, PortOutOfRangeIsRefusedWithItsMessageWhenConnecting)
{
    probesAnswer = false;
    save(instrument(QStringLiteral("Studio")));
    launch();
    ASSERT_EQ(probes.started, 1);
    QTest::mouseClick(connectButton(), Qt::LeftButton);
    ASSERT_EQ(state(), QStringLiteral("●  ОТКЛЮЧЕНО"));

    // What a hand-edited port would give: the probe cannot take it, the
    // connection refuses it with the address message.
    app->connection().port = 70000;
    QTest::mouseClick(connectButton(), Qt::LeftButton);
    EXPECT_EQ(probes.started, 1);
    EXPECT_EQ(sessionsMade, 0);
    const QString refused = QStringLiteral("Проверь адрес MPC, порт и частоту кадров");
    const QList<QMessageBox *> boxes = openBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->informativeText(), refused);
    EXPECT_EQ(app->panel().connectingID(), std::nullopt);
    ASSERT_FALSE(handoffFailures.empty());
    EXPECT_EQ(handoffFailures.back(), refused);
    // Nothing connects, and the window says so.
    EXPECT_EQ(connectButton()->text(), QStringLiteral("Подключить"));
    EXPECT_EQ(state(), QStringLiteral("●  НЕТ СОЕДИНЕНИЯ"));
}

TEST_F(WindowConnection, WaitingProbeShowsTheHintAndConnectsAtTheDeadline)
{
    probesAnswer = false;
    save(instrument(QStringLiteral("Studio")));
    play(liveStream());
    QElapsedTimer clock;
    clock.start();
    launch();
    ASSERT_EQ(probes.started, 1);
    EXPECT_EQ(probes.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(probes.port, 2222);
    EXPECT_EQ(connectButton()->text(), QStringLiteral("Отмена"));
    EXPECT_EQ(state(), QStringLiteral("●  ПОДКЛЮЧЕНИЕ"));

    probes.last->report(NetworkProbe::State::waiting);
    const QString hint = QString::fromUtf8(PlatformTexts::localNetworkWaiting);
    EXPECT_EQ(empty(), hint);

    // Still waiting well into the 3.0 s, the hint in place.
    spin(int(2500 - clock.elapsed()));
    EXPECT_EQ(sessionsMade, 0);
    EXPECT_TRUE(app->connection().hasProbe());
    EXPECT_EQ(empty(), hint);

    // Then ssh runs anyway.
    ASSERT_TRUE(runUntil([&] { return sessionsMade == 1; }, 5000));
    EXPECT_GE(clock.elapsed(), 2500);
    EXPECT_EQ(probes.cancelled, 1);
    EXPECT_FALSE(app->connection().hasProbe());
    EXPECT_EQ(connectButton()->text(), QStringLiteral("Отключить"));
    EXPECT_TRUE(waitLive());
}

TEST_F(WindowConnection, ProbeThatAnswersConnectsAtOnce)
{
    // A refused probe leads to ssh as well: its own error is the one to show.
    for (const auto answer : {NetworkProbe::State::ready, NetworkProbe::State::failed}) {
        SCOPED_TRACE(int(answer));
        app.reset();
        sessionsMade = 0;
        probesAnswer = false;
        settings->clear();
        save(instrument(QStringLiteral("Studio")));
        play(liveStream());
        launch();
        probes.last->report(answer);
        ASSERT_TRUE(runUntil([&] { return sessionsMade == 1; }, 1500));
        EXPECT_EQ(empty(), QStringLiteral("Подключение к MPC…"));
        EXPECT_EQ(message(), QStringLiteral("127.0.0.1:2222"));
        EXPECT_EQ(state(), QStringLiteral("●  ПОДКЛЮЧЕНИЕ"));
        EXPECT_TRUE(waitLive());
    }
}

TEST_F(WindowConnection, ConnectWhileProbingCancelsTheProbe)
{
    probesAnswer = false;
    save(instrument(QStringLiteral("Studio")));
    play(liveStream());
    launch();
    ASSERT_TRUE(probes.last);
    ScriptedProbe *probe = probes.last;
    probe->report(NetworkProbe::State::waiting);

    QTest::mouseClick(connectButton(), Qt::LeftButton);
    EXPECT_EQ(state(), QStringLiteral("●  ОТКЛЮЧЕНО"));
    EXPECT_EQ(connectButton()->text(), QStringLiteral("Подключить"));
    EXPECT_EQ(empty(), QStringLiteral("Выбери MPC для подключения"));
    EXPECT_EQ(probes.cancelled, 1);
    EXPECT_FALSE(app->connection().hasProbe());
    EXPECT_EQ(handoffFailures, std::vector<QString>{QStringLiteral("Соединение закрыто")});

    // Neither a late answer nor the deadline connects.
    probe->report(NetworkProbe::State::ready);
    spin(3300);
    EXPECT_EQ(sessionsMade, 0);
    EXPECT_EQ(state(), QStringLiteral("●  ОТКЛЮЧЕНО"));
}

TEST_F(WindowConnection, HeartbeatFirstStreamConnectsInputAtSequenceZero)
{
    // The session's decoder refuses a stream that opens with a heartbeat, so
    // the records are handed to the controller through the session's own
    // callback; the touches go out through the real session.
    const MPCDevice device = instrument(QStringLiteral("Studio"));
    save(device);
    play({upload, QJsonObject{{"inputs", 2}}, QJsonObject{{"until_eof", true}}});
    launch();
    // The stand-in runs: what the session is given to send now goes out.
    ASSERT_TRUE(runUntil([&] { return QFile::exists(dir.filePath(QStringLiteral("arguments"))); }));
    ScreenSession *session = app->connection().session();
    ASSERT_TRUE(session);
    ASSERT_FALSE(view()->onTouch);

    session->onFrame(FramePacket{0, 1000, std::nullopt}, std::nullopt, std::nullopt, 1.0);
    EXPECT_TRUE(live());
    EXPECT_FALSE(app->connection().latest());
    EXPECT_FALSE(placeholder()->isHidden());
    EXPECT_EQ(app->panel().connectedID(), device.id);
    EXPECT_EQ(app->panel().connectingID(), std::nullopt);
    ASSERT_TRUE(view()->onTouch);
    EXPECT_TRUE(view()->onScroll);
    EXPECT_TRUE(view()->onDial);
    view()->onTouch(TouchPhase::down, 5, 6);
    view()->onTouch(TouchPhase::up, 5, 6);
    EXPECT_EQ(recordsSettled(2).toHex(), (touchRecord(1, 5, 6) + touchRecord(3, 5, 6)).toHex());

    // Only a first record with a picture acknowledges a handoff.
    QImage picture(64, 40, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    session->onFrame(FramePacket{1, 101000, png(64, 40)}, picture, png(64, 40), 1.1);
    EXPECT_TRUE(app->connection().latest());
    EXPECT_TRUE(placeholder()->isHidden());
    EXPECT_TRUE(handoffs.empty());
}

TEST_F(WindowConnection, FirstPictureAcknowledgesTheHandoffAndClicksBecomeTouches)
{
    const MPCDevice device = instrument(QStringLiteral("Studio"));
    save(device);
    play(liveStream());
    launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app->window()));
    ASSERT_TRUE(waitLive());
    EXPECT_EQ(handoffs, std::vector<std::optional<QUuid>>{device.id});
    EXPECT_TRUE(placeholder()->isHidden());
    EXPECT_TRUE(windowButton(app->window(), "snapshot")->isEnabled());
    EXPECT_TRUE(windowButton(app->window(), "record")->isEnabled());
    EXPECT_EQ(detail(), QStringLiteral("KEY 61   ·   64 × 40   ·   0.0 кадр/с"));

    const std::optional<QRectF> picture = view()->pictureRect();
    ASSERT_TRUE(picture);
    const QPoint at = picture->center().toPoint();
    const QPoint pixel = *view()->pixelAt(at, *picture);
    QTest::mouseClick(view(), Qt::LeftButton, {}, at);
    // The press where it was, the release as the agent expects it.
    EXPECT_EQ(recordsSettled(2).toHex(), (touchRecord(1, pixel.x(), pixel.y()) + touchRecord(3, 0, 0)).toHex());

    // Disconnecting keeps the picture but not the input.
    QTest::mouseClick(connectButton(), Qt::LeftButton);
    EXPECT_EQ(state(), QStringLiteral("●  ОТКЛЮЧЕНО"));
    EXPECT_EQ(connectButton()->text(), QStringLiteral("Подключить"));
    EXPECT_EQ(empty(), QStringLiteral("Выбери MPC для подключения"));
    EXPECT_FALSE(app->connection().hasSession());
    EXPECT_FALSE(view()->image().isNull());
    EXPECT_FALSE(view()->onTouch);
    EXPECT_FALSE(windowButton(app->window(), "record")->isEnabled());
    EXPECT_EQ(app->panel().connectedID(), std::nullopt);
    EXPECT_EQ(handoffFailures, std::vector<QString>{QStringLiteral("Соединение закрыто")});
}

TEST_F(WindowConnection, MetricsShowPictureSizeAndRecordRateSinceTheFirstRecord)
{
    save(instrument(QStringLiteral("Studio")));
    // The stream's clock starts at 5 s; record 100 comes 10 s later, after
    // a pause longer than the metrics' refresh interval.
    QByteArray opening = "VANTLER 1\n" + frameRecord(0, 5000000, png(1280, 800));
    for (int sequence = 1; sequence < 100; ++sequence)
        opening += heartbeat(quint64(sequence), 5000000 + quint64(sequence) * 100000);
    play({upload, stdoutBytes(opening), QJsonObject{{"sleep", 1.0}}, stdoutBytes(heartbeat(100, 15000000)),
          QJsonObject{{"until_eof", true}}});
    launch();
    ASSERT_TRUE(waitLive());
    ASSERT_TRUE(runUntil([&] { return app->connection().lastTick() == 15000000; }, 5000));
    EXPECT_EQ(detail(), QStringLiteral("KEY 61   ·   1280 × 800   ·   10.0 кадр/с"));
}

TEST_F(WindowConnection, EveryEndIsShownOnceAndTheWindowStaysUsable)
{
    struct Case
    {
        const char *name;
        QJsonArray steps;
        bool touchWhenLive;
        std::optional<QString> reason;
    };
    const Case cases[] = {
        {"host key refused",
         {QJsonObject{{"stderr", "Host key verification failed.\n"}}, QJsonObject{{"exit", 255}}},
         false,
         QStringLiteral("Ключ MPC изменился. Проверь устройство и его адрес в списке MPC.")},
        {"stream ended after a picture",
         {upload, stdoutBytes("VANTLER 1\n" + frameRecord(0, 0, png(64, 40))), QJsonObject{{"exit", 0}}},
         false,
         QStringLiteral("Поток завершён. Нажми «Подключить».")},
        {"input that can no longer be written: no reason",
         {upload, QJsonObject{{"close_stdin", true}}, stdoutBytes("VANTLER 1\n" + frameRecord(0, 0, png(64, 40))),
          QJsonObject{{"hang", true}}},
         true,
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        app.reset();
        sessionsMade = 0;
        handoffFailures.clear();
        settings->clear();
        save(instrument(QStringLiteral("Studio")));
        playInTurn({c.steps, liveStream()});
        launch();
        if (c.touchWhenLive) {
            ASSERT_TRUE(waitLive());
            view()->onTouch(TouchPhase::down, 1, 1);
        }
        ASSERT_TRUE(runUntil([&] { return state() == QStringLiteral("●  НЕТ СОЕДИНЕНИЯ"); }));
        EXPECT_EQ(message(), c.reason.value_or(QStringLiteral("Соединение закрыто")));
        EXPECT_EQ(messageLabel()->toolTip(), c.reason.value_or(QString()));
        EXPECT_EQ(empty(), c.reason.value_or(QStringLiteral("MPC отключён")));
        EXPECT_FALSE(placeholder()->isHidden());
        EXPECT_EQ(connectButton()->text(), QStringLiteral("Подключить"));
        EXPECT_FALSE(windowButton(app->window(), "record")->isEnabled());
        EXPECT_FALSE(app->connection().hasSession());
        EXPECT_FALSE(view()->onTouch);
        EXPECT_EQ(app->panel().connectedID(), std::nullopt);
        EXPECT_EQ(handoffFailures, std::vector<QString>{c.reason.value_or(QStringLiteral("Соединение закрыто"))});

        // Shown once: nothing of that session arrives afterwards.
        messageLabel()->setText(QStringLiteral("seen"));
        spin(300);
        EXPECT_EQ(message(), QStringLiteral("seen"));

        const bool hadPicture = app->connection().latest().has_value();
        QTest::mouseClick(connectButton(), Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] { return sessionsMade == 2; }));
        // Connecting again: an old picture stays in view.
        EXPECT_EQ(empty(), QStringLiteral("Подключение к MPC…"));
        EXPECT_EQ(placeholder()->isHidden(), hadPicture);
        EXPECT_EQ(state(), QStringLiteral("●  ПОДКЛЮЧЕНИЕ"));
        ASSERT_TRUE(waitLive());
        EXPECT_EQ(message(), QStringLiteral("127.0.0.1:2222"));
        EXPECT_TRUE(placeholder()->isHidden());
    }
}

TEST_F(WindowConnection, AnotherInstrumentReplacesTheSessionAndTheOldEndChangesNothing)
{
    const MPCDevice first = instrument(QStringLiteral("Studio A"));
    const MPCDevice second = instrument(QStringLiteral("Studio B"), QStringLiteral("127.0.0.2"), 2223);
    save(first);
    save(second, false);
    play(liveStream());
    launch();
    ASSERT_TRUE(waitLive());
    ASSERT_TRUE(app->connection().latest());
    ScreenSession *old = app->connection().session();
    const auto oldEnd = old->onEnd;
    const auto oldFrame = old->onFrame;

    app->panel().onConnect(second);
    // The picture goes, the other instrument is probed and remembered.
    EXPECT_FALSE(app->connection().latest());
    EXPECT_TRUE(view()->image().isNull());
    EXPECT_FALSE(windowButton(app->window(), "snapshot")->isEnabled());
    EXPECT_FALSE(placeholder()->isHidden());
    EXPECT_EQ(probes.host, QStringLiteral("127.0.0.2"));
    EXPECT_EQ(probes.port, 2223);
    EXPECT_EQ(app->panel().store().selectedID(), second.id);
    EXPECT_EQ(settings->value(QLatin1String(StoredSettings::hostKey)).toString(), QStringLiteral("127.0.0.2"));
    EXPECT_EQ(settings->value(QLatin1String(StoredSettings::portKey)).toInt(), 2223);

    ASSERT_TRUE(waitLive());
    ASSERT_EQ(configurations.size(), 2u);
    ASSERT_TRUE(configurations[1].device());
    EXPECT_EQ(configurations[1].device()->id, second.id);
    EXPECT_EQ(message(), QStringLiteral("127.0.0.2:2223"));
    EXPECT_EQ(app->panel().connectedID(), second.id);

    // The old session's callbacks, arriving late, are dropped.
    const QString shownState = state(), shownMessage = message(), shownEmpty = empty();
    oldEnd(QStringLiteral("Host key verification failed."));
    oldFrame(FramePacket{0, 0, std::nullopt}, std::nullopt, std::nullopt, 0);
    spin(100);
    EXPECT_EQ(state(), shownState);
    EXPECT_EQ(message(), shownMessage);
    EXPECT_EQ(empty(), shownEmpty);
    EXPECT_EQ(connectButton()->text(), QStringLiteral("Отключить"));
    EXPECT_TRUE(app->connection().hasSession());
    EXPECT_EQ(app->panel().connectedID(), second.id);
}

TEST_F(WindowConnection, InstrumentThatCannotBeSelectedLeavesTheConnectionAsItWas)
{
    const MPCDevice first = instrument(QStringLiteral("Studio A"));
    const MPCDevice second = instrument(QStringLiteral("Studio B"), QStringLiteral("127.0.0.2"), 2223);
    save(first);
    save(second, false);
    play(liveStream());
    launch();
    ASSERT_TRUE(waitLive());
    ScreenSession *session = app->connection().session();

    // A file where the settings folder was: no write succeeds, not even as root.
    const QString folder = QFileInfo(settings->fileName()).path();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    app->panel().onConnect(second);
    const QList<QMessageBox *> boxes = openBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0]->informativeText().startsWith(QStringLiteral("Не удалось сохранить настройки")))
        << boxes[0]->informativeText().toStdString();
    EXPECT_EQ(app->panel().store().selectedID(), first.id);
    // The window keeps showing what it is connected to, and it is still connected.
    EXPECT_EQ(app->connection().session(), session);
    EXPECT_TRUE(app->connection().latest());
    EXPECT_EQ(probes.started, 1);
    EXPECT_EQ(app->connection().host, first.host);
    EXPECT_EQ(app->connection().port, first.port);
    EXPECT_EQ(app->panel().connectedID(), first.id);
    spin(200);
    EXPECT_TRUE(live());
    EXPECT_EQ(app->connection().session(), session);
}

TEST_F(WindowDeviceButton, LongNamesAreCutAtTwentyFiveCharacters)
{
    struct Case
    {
        QString name;
        QString title;
    };
    const Case cases[] = {
        {QStringLiteral("MPC Key 61 Студия Берлин"), QStringLiteral("MPC Key 61 Студия Берлин  ▾")},
        {QStringLiteral("MPC Key 61 Студия Берлина"), QStringLiteral("MPC Key 61 Студия Берли…  ▾")},
    };
    ASSERT_EQ(cases[0].name.size(), 24);
    ASSERT_EQ(cases[1].name.size(), 25);
    make();
    HardwareButton *button = windowButton(app->window(), "devices");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const MPCDevice device = instrument(c.name);
        app->panel().store().save(device);
        app->panel().store().setSelectedID(device.id);
        app->updateDeviceButton();
        EXPECT_EQ(button->text(), c.title);
        EXPECT_EQ(button->toolTip(), c.name + QStringLiteral(" · сохранённые и доступные MPC"));
    }

    app->panel().store().setSelectedID(std::nullopt);
    app->updateDeviceButton();
    EXPECT_EQ(button->text(), QStringLiteral("Выбрать MPC  ▾"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Выбрать MPC · сохранённые и доступные MPC"));
}

TEST_F(WindowDeviceButton, ConnectedInstrumentComesBeforeTheSelectedOne)
{
    const MPCDevice connected = instrument(QStringLiteral("On stage"));
    const MPCDevice selected = instrument(QStringLiteral("At home"));
    save(connected, false);
    save(selected);
    make();
    app->panel().setConnectedID(connected.id);
    EXPECT_EQ(windowButton(app->window(), "devices")->text(), QStringLiteral("On stage  ▾"));
    app->panel().setConnectedID(std::nullopt);
    EXPECT_EQ(windowButton(app->window(), "devices")->text(), QStringLiteral("At home  ▾"));
}
