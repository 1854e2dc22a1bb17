// The remote strip and the transport display behind a live session: lamps,
// the SHIFT latch, availability of the control bridge, and what the display
// shows when the sequencer's reports stop. The stand-in for ssh reads the
// strip's records before it reports what follows, so each step waits for the
// one before it.
#include "ShellWindowFixture.h"
#include "WindowPartsByName.h"

#include "controllers/ConnectionController.h"
#include "controllers/RemoteControls.h"
#include "stream/ScreenSession.h"
#include "ui/MPCTransportLCD.h"
#include "ui/HardwareButton.h"
#include "ui/InstrumentMenu.h"
#include "ui/MPCRemoteButton.h"
#include "ui/MainWindow.h"
#include "ui/RemoteStrip.h"
#include "ui/ViewportImageView.h"

#include <QAction>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>

namespace {

const QString controlsWarning = QStringLiteral("Транспорт недоступен. Проверь мост управления на MPC.");

QJsonObject statusLines(const char *lines)
{
    return {{"stderr", lines}};
}

QJsonObject readRecords(int count)
{
    return {{"inputs", count}};
}

class WindowRemote : public ShellWindow
{
protected:
    // Launches with one instrument whose ssh plays `steps`, and waits for the picture.
    void goLive(const QJsonArray &steps)
    {
        save(instrument(QStringLiteral("Studio")));
        play(steps);
        launch();
        ASSERT_TRUE(waitLive());
    }

    QJsonArray stream(std::initializer_list<QJsonObject> after, std::initializer_list<QJsonObject> before = {})
    {
        QJsonArray steps{upload};
        for (const QJsonObject &step : before)
            steps.append(step);
        steps.append(stdoutBytes("VANTLER 1\n" + frameRecord(0, 0, png(64, 40))));
        for (const QJsonObject &step : after)
            steps.append(step);
        steps.append(QJsonObject{{"until_eof", true}});
        return steps;
    }

    void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
    MPCRemoteButton *shift() const { return strip()->shiftButton(); }
    MPCRemoteButton *key(MPCControl control) const { return strip()->button(control); }
    RemoteControls &remote() const { return app->remote(); }
    MPCTransportLCD *lcd() const { return strip()->transportLCD(); }

    void expectAllDarkAndDisabled()
    {
        EXPECT_FALSE(shift()->isEnabled());
        EXPECT_FALSE(shift()->lampOn());
        for (MPCRemoteButton *button : strip()->controlButtons()) {
            EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
            EXPECT_FALSE(button->lampOn()) << button->text().toStdString();
        }
    }
};

class WindowTransport : public WindowRemote
{
};

} // namespace

TEST_F(WindowRemote, LampsLightFromThreeUpOnTheirOwnKeys)
{
    // play 2, stop 3, record 4, overdub 0, play start 1, tap tempo 3
    goLive(stream({}, {statusLines("ZQ_MPC_LEDS 2 3 4 0 1 3\n")}));
    ASSERT_TRUE(runUntil([&] { return remote().available(); }));
    const std::pair<MPCControl, bool> lit[] = {
        {MPCControl::play, false},    {MPCControl::stop, true},       {MPCControl::record, true},
        {MPCControl::overdub, false}, {MPCControl::playStart, false}, {MPCControl::tempo, true},
    };
    for (const auto &[control, on] : lit)
        EXPECT_EQ(key(control)->lampOn(), on) << key(control)->text().toStdString();
    for (MPCRemoteButton *button : strip()->controlButtons()) {
        EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
        const bool mirrored =
            std::any_of(std::begin(lit), std::end(lit), [&](const auto &l) { return key(l.first) == button; });
        if (!mirrored) {
            EXPECT_FALSE(button->lampOn()) << button->text().toStdString();
        }
    }
    EXPECT_TRUE(shift()->isEnabled());
    EXPECT_FALSE(shift()->lampOn());

    // The bridge answered in time: no warning after the 2.0 s check.
    spin(2300);
    EXPECT_EQ(message(), QStringLiteral("127.0.0.1:2222"));
}

TEST_F(WindowRemote, ShiftLatchWaitsForTheInstrumentsReport)
{
    goLive(stream({readRecords(1), statusLines("ZQ_MPC_SHIFT 1\n"), readRecords(1),
                   statusLines("ZQ_MPC_SHIFT_UNAVAILABLE\n")},
                  {statusLines("ZQ_MPC_LEDS 0 0 0 0 0 0\n")}));
    ASSERT_TRUE(runUntil([&] { return shift()->isEnabled(); }));

    click(shift());
    EXPECT_FALSE(shift()->isEnabled());
    EXPECT_TRUE(remote().shiftPending());
    click(shift()); // not before the report
    ASSERT_TRUE(runUntil([&] { return shift()->isEnabled(); }));
    EXPECT_TRUE(shift()->lampOn());
    EXPECT_TRUE(remote().remoteShift());
    EXPECT_FALSE(remote().shiftPending());
    EXPECT_EQ(records().toHex(), controlRecord(MPCControl::shiftDown.rawValue()).toHex());

    // The second click releases; the report says shift is unavailable.
    click(shift());
    EXPECT_FALSE(shift()->isEnabled());
    ASSERT_TRUE(runUntil([&] { return shift()->isEnabled(); }));
    EXPECT_FALSE(shift()->lampOn());
    EXPECT_FALSE(remote().remoteShift());
    EXPECT_FALSE(remote().shiftPending());
    EXPECT_EQ(message(), QStringLiteral("SHIFT недоступен. Обнови управление на MPC."));
    EXPECT_EQ(recordsSettled(2).toHex(), (controlRecord(MPCControl::shiftDown.rawValue())
                                          + controlRecord(MPCControl::shiftUp.rawValue()))
                                             .toHex());
}

TEST_F(WindowRemote, LosingLampDataWhileShiftIsHeldClearsEverythingAndSendsNothing)
{
    goLive(stream({readRecords(1), statusLines("ZQ_MPC_CONTROLS_UNAVAILABLE\n")},
                  {statusLines("ZQ_MPC_LEDS 4 4 4 4 4 4\nZQ_MPC_SHIFT 1\n")}));
    ASSERT_TRUE(runUntil([&] { return remote().available() && shift()->lampOn() && key(MPCControl::play)->lampOn(); }));

    click(key(MPCControl::play));
    ASSERT_TRUE(runUntil([&] { return !remote().available(); }));
    expectAllDarkAndDisabled();
    EXPECT_FALSE(remote().remoteShift());
    EXPECT_FALSE(remote().shiftPending());
    EXPECT_FALSE(remote().latestLamps());
    EXPECT_EQ(message(), controlsWarning);
    EXPECT_EQ(lcd()->transport(), QStringLiteral("—"));

    // Nothing goes out while the bridge is down, whichever way a key is pressed.
    click(key(MPCControl::stop));
    click(shift());
    remote().press(MPCControl::stop);
    remote().toggleShift();
    EXPECT_FALSE(remote().shiftPending());
    EXPECT_EQ(recordsSettled(1).toHex(), controlRecord(MPCControl::play.rawValue()).toHex());
}

// The menu of the instrument's keys follows the strip, presses its keys the
// way a click does, and Space plays or stops as the lamps say.
TEST_F(WindowRemote, TheMenuFollowsTheStripAndSpacePlaysOrStopsByTheLamps)
{
    save(instrument(QStringLiteral("Studio")));
    // Stopped; PLAY lights once the first key arrives; then the bridge is lost.
    play(stream({readRecords(1), statusLines("ZQ_MPC_LEDS 3 0 0 0 0 0\n"), readRecords(1),
                 statusLines("ZQ_MPC_CONTROLS_UNAVAILABLE\n")},
                {statusLines("ZQ_MPC_LEDS 0 3 0 0 0 0\n")}));
    launch();
    InstrumentMenu &menu = *windowPart<InstrumentMenu>(app->window(), "instrument");
    const auto every = [&] {
        QList<QAction *> actions{menu.playOrStopAction(), menu.shiftAction()};
        for (MPCControl control : strip()->controlButtons().keys())
            actions.append(menu.action(control));
        return actions;
    };
    for (QAction *action : every())
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    menu.playOrStopAction()->trigger(); // nothing while the lamps are unknown

    ASSERT_TRUE(waitLive());
    ASSERT_TRUE(runUntil([&] { return remote().available(); }));
    for (QAction *action : every())
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
    EXPECT_TRUE(menu.action(MPCControl::stop)->isChecked());
    EXPECT_FALSE(menu.action(MPCControl::play)->isChecked());
    EXPECT_FALSE(menu.action(MPCControl::locate)->isCheckable()) << "a key without a lamp has no check mark";
    EXPECT_EQ(menu.playOrStopAction()->shortcut(), QKeySequence(Qt::Key_Space));
    EXPECT_EQ(menu.action(MPCControl::record)->shortcut(), QKeySequence(Qt::Key_R));

    // Stopped: Space plays. Playing: Space stops.
    menu.playOrStopAction()->trigger();
    ASSERT_TRUE(runUntil([&] { return menu.action(MPCControl::play)->isChecked(); }));
    EXPECT_FALSE(menu.action(MPCControl::stop)->isChecked());
    menu.playOrStopAction()->trigger();
    EXPECT_EQ(recordsSettled(2).toHex(),
              (controlRecord(MPCControl::play.rawValue()) + controlRecord(MPCControl::stop.rawValue())).toHex());

    // The bridge lost: every item disabled and unchecked, like the keys.
    ASSERT_TRUE(runUntil([&] { return !remote().available(); }));
    for (QAction *action : every()) {
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
        EXPECT_FALSE(action->isChecked()) << action->text().toStdString();
    }
    menu.action(MPCControl::record)->trigger();
    EXPECT_FALSE(menu.action(MPCControl::record)->isChecked()) << "the lamp, not the menu, decides";
    EXPECT_EQ(recordsSettled(2).size(), 10);
}

// The menu's SHIFT item latches like the strip's key: pending until the
// instrument reports, then held.
TEST_F(WindowRemote, TheMenusShiftKeepsTheLatch)
{
    goLive(stream({readRecords(1), statusLines("ZQ_MPC_SHIFT 1\n")}, {statusLines("ZQ_MPC_LEDS 0 0 0 0 0 0\n")}));
    ASSERT_TRUE(runUntil([&] { return shift()->isEnabled(); }));
    QAction *item = windowPart<InstrumentMenu>(app->window(), "instrument")->shiftAction();
    item->trigger();
    EXPECT_FALSE(item->isEnabled());
    EXPECT_TRUE(remote().shiftPending());
    ASSERT_TRUE(runUntil([&] { return item->isEnabled(); }));
    EXPECT_TRUE(item->isChecked());
    EXPECT_EQ(recordsSettled(1).toHex(), controlRecord(MPCControl::shiftDown.rawValue()).toHex());
}

TEST_F(WindowRemote, MissingBridgeIsReportedAfterTwoSecondsAndClearedWhenLampsCome)
{
    goLive(stream({readRecords(1), statusLines("ZQ_MPC_LEDS 0 3 0 0 0 0\n")}));
    QElapsedTimer sinceLive;
    sinceLive.start();
    expectAllDarkAndDisabled();
    remote().press(MPCControl::play);
    remote().toggleShift();

    spin(1500);
    EXPECT_EQ(message(), QStringLiteral("127.0.0.1:2222"));
    ASSERT_TRUE(runUntil([&] { return message() == controlsWarning; }, 3000));
    EXPECT_GE(sinceLive.elapsed(), 1500);

    // Any record lets the stand-in go on to its lamp report.
    windowPart<ViewportImageView>(app->window(), "picture")->onTouch(TouchPhase::down, 1, 1);
    ASSERT_TRUE(runUntil([&] { return remote().available(); }));
    EXPECT_EQ(message(), QString());
    EXPECT_TRUE(key(MPCControl::stop)->lampOn());
    EXPECT_TRUE(key(MPCControl::play)->isEnabled());
    EXPECT_EQ(recordsSettled(1).toHex(), touchRecord(1, 1, 1).toHex());
}

TEST_F(WindowTransport, StaleSequencerDataHoldsTheDisplayOnlyWhileConnected)
{
    goLive(stream({}, {statusLines("ZQ_MPC_SEQUENCE 1000 4096 2 3 40 404 12000 1 1 5 8 16\n")}));
    ASSERT_TRUE(runUntil([&] { return lcd()->displayed() && !lcd()->held(); }));
    QElapsedTimer sinceShown;
    sinceShown.start();
    EXPECT_EQ(lcd()->displayed()->bar, 2);

    ASSERT_TRUE(runUntil([&] { return lcd()->held(); }, 3000));
    EXPECT_GE(sinceShown.elapsed(), 600);
    EXPECT_EQ(lcd()->modeText(), QStringLiteral("Нет данных"));

    // Without a session stale data is no reason to hold.
    click(connectButton());
    ASSERT_FALSE(app->connection().hasSession());
    spin(300);
    EXPECT_FALSE(lcd()->held());
    EXPECT_FALSE(lcd()->displayed());
}

TEST_F(WindowTransport, ModeWordFollowsTheLamps)
{
    // record 4 and overdub 3: overdub wins
    goLive(stream({}, {statusLines("ZQ_MPC_LEDS 0 0 4 3 0 0\n")}));
    ASSERT_TRUE(runUntil([&] { return lcd()->transport() == QStringLiteral("OVER DUB"); }));

    struct Case
    {
        std::optional<MPCLamps> lamps;
        const char *mode;
    };
    const Case cases[] = {
        {MPCLamps{0, 0, 4, 2, 0, 0}, "REC"},
        {MPCLamps{3, 0, 0, 0, 0, 0}, "PLAY"},
        {MPCLamps{2, 0, 2, 2, 0, 0}, "STOP"},
        {std::nullopt, "—"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        app->connection().session()->onLamps(c.lamps);
        EXPECT_EQ(lcd()->transport(), QString::fromUtf8(c.mode));
        spin(150); // and the watchdog agrees
        EXPECT_EQ(lcd()->transport(), QString::fromUtf8(c.mode));
    }
}
