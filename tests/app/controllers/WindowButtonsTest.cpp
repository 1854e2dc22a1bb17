// The one rule for the header buttons, over the states that meet in it.
#include "controllers/WindowButtons.h"

#include <gtest/gtest.h>

namespace {

using C = ConnectionPhase;
using R = RecordingPhase;

struct Case
{
    const char *name;
    WindowButtonInputs in;
    const char *connect;
    bool connectEnabled, snapshot;
    const char *record;
    bool recordEnabled;
    const char *pause;
    bool pauseEnabled, settings;
};

} // namespace

TEST(WindowButtons, FollowTheConnectionTheRecordingAndARestart)
{
    const Case cases[] = {
        {"nothing connected", {C::closed, false, R::idle, false}, "Подключить", true, false, "●  Запись MP4", false,
         "❚❚  Пауза", false, true},
        {"the network is checked", {C::probing, false, R::idle, false}, "Отмена", true, false, "●  Запись MP4",
         false, "❚❚  Пауза", false, true},
        {"connecting again, the old picture in view", {C::connecting, true, R::idle, false}, "Отключить", true, true,
         "●  Запись MP4", false, "❚❚  Пауза", false, true},
        {"live", {C::live, true, R::idle, false}, "Отключить", true, true, "●  Запись MP4", true, "❚❚  Пауза", false,
         true},
        {"live, only heartbeats so far", {C::live, false, R::idle, false}, "Отключить", true, false, "●  Запись MP4",
         false, "❚❚  Пауза", false, true},
        {"a recording waits for sound", {C::live, true, R::starting, false}, "Отключить", true, true,
         "●  Запись MP4", false, "❚❚  Пауза", false, false},
        {"recording", {C::live, true, R::recording, false}, "Отключить", true, true, "■  Стоп запись", true,
         "❚❚  Пауза", true, false},
        {"paused", {C::live, true, R::paused, false}, "Отключить", true, true, "■  Стоп запись", true,
         "▶  Продолжить", true, false},
        {"the file is being saved", {C::closed, true, R::finishing, false}, "Подключить", true, true, "Сохранение…",
         false, "❚❚  Пауза", false, false},
        {"ended, the last picture kept", {C::closed, true, R::idle, false}, "Подключить", true, true,
         "●  Запись MP4", false, "❚❚  Пауза", false, true},
        {"restarting the application", {C::closed, false, R::idle, true}, "Подключить", false, false,
         "●  Запись MP4", false, "❚❚  Пауза", false, false},
        {"restarting, its screen back", {C::live, true, R::idle, true}, "Отключить", false, false, "●  Запись MP4",
         false, "❚❚  Пауза", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const WindowButtonStates out = decideWindowButtons(c.in);
        EXPECT_EQ(out.connectTitle, QString::fromUtf8(c.connect));
        EXPECT_EQ(out.connectEnabled, c.connectEnabled);
        EXPECT_EQ(out.devicesEnabled, c.connectEnabled);
        EXPECT_EQ(out.restartEnabled, c.connectEnabled);
        EXPECT_EQ(out.snapshotEnabled, c.snapshot);
        EXPECT_EQ(out.recordTitle, QString::fromUtf8(c.record));
        EXPECT_EQ(out.recordEnabled, c.recordEnabled);
        EXPECT_EQ(out.pauseTitle, QString::fromUtf8(c.pause));
        EXPECT_EQ(out.pauseEnabled, c.pauseEnabled);
        EXPECT_EQ(out.settingsEnabled, c.settings);
    }
}
