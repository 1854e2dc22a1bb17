// The settings sheet worked as a user works it, in the whole window: what it
// shows for the stored settings, what saving stores and applies (reconnecting
// only for what the capture agent depends on), what it refuses, the items of
// a device that went away, the first launch's sound source, re-labelling in
// another language, and Cancel. The sound devices are those of the private
// server of with-pulseaudio.sh, with more plugged in by the tests.
#include "ShellWindowFixture.h"
#include "WindowButtonsByName.h"

#include "controllers/ConnectionController.h"
#include "controllers/RecordingFlow.h"
#include "core/SL.h"
#include "core/StoredSettings.h"
#include "recording/AudioDeviceWatch.h"
#include "ui/MPCTransportLCD.h"
#include "ui/HardwareButton.h"
#include "ui/InstrumentMenu.h"
#include "ui/MPCDeviceListPopover.h"
#include "ui/MPCRemoteButton.h"
#include "ui/MainWindow.h"
#include "ui/RemoteStrip.h"
#include "ui/SettingsSheet.h"
#include "ui/ViewportStatusLabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <csignal>
#include <functional>
#include <ostream>

// Failures show texts as they read.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// The sound source line under the picture.
QString audioLine(const MainWindow &window)
{
    return windowPart<QLabel>(window, "audio")->text();
}

using Keys = StoredSettings;

bool soundServer()
{
    return qEnvironmentVariable("PULSE_SERVER").startsWith(QLatin1String("unix:"));
}

#define NEEDS_SOUND_SERVER()                                                                                         \
    do {                                                                                                             \
        if (!soundServer())                                                                                          \
            GTEST_SKIP() << "needs the private sound server: run through tests/app/recording/with-pulseaudio.sh";    \
    } while (false)

QStringList items(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts.append(box->itemText(i));
    return texts;
}

QStringList inputs(int channels)
{
    QStringList texts;
    for (int channel = 1; channel <= channels; ++channel)
        texts.append(QStringLiteral("Вход %1").arg(channel));
    return texts;
}

void choose(QComboBox *box, const QString &text)
{
    const int index = box->findText(text);
    ASSERT_GE(index, 0) << text.toStdString() << " not in " << items(box).join(u'|').toStdString();
    box->setCurrentIndex(index);
}

const QString apollo = QStringLiteral("Universal Audio Apollo x8 · 8 ch");
const QString microphone = QStringLiteral("Microphone · 1 ch");
const QString noSound = QStringLiteral("Без звука");
const QString folderRefused = QStringLiteral("Укажи полный путь к папке записей");

class Settings : public ShellWindow
{
protected:
    void TearDown() override
    {
        ShellWindow::TearDown();
        for (const QString &module : std::as_const(m_modules))
            pactl({QStringLiteral("unload-module"), module});
        SL::set(QStringLiteral("ru"));
    }

    // An instrument that needs its password typed: nothing connects at launch.
    // The window learns the sound devices on its own thread: the test waits
    // for its first list when there is a server to give one.
    void launchIdle()
    {
        save(instrument(QStringLiteral("Studio"), QStringLiteral("127.0.0.1"), 2222, false));
        launch();
        if (soundServer()) {
            EXPECT_TRUE(runUntil([this] { return app->audioDevices().listed(); }, 10000));
        }
    }

    // The window's device list once it has followed the server's change.
    bool windowKnows(const QString &uid, bool present)
    {
        return runUntil(
            [this, uid, present] {
                const auto &devices = app->audioDevices().devices();
                return present == std::any_of(devices.begin(), devices.end(),
                                              [&](const AudioDevices::Device &d) { return d.uid == uid; });
            },
            10000);
    }

    // An instrument with key login, live at once.
    void launchLive()
    {
        save(instrument(QStringLiteral("Studio")));
        play(liveStream());
        launch();
        ASSERT_TRUE(waitLive());
        ASSERT_EQ(sessionsMade, 1);
    }

    // The settings button, and the sheet it opened under the window.
    SettingsSheet *openSheet()
    {
        QTest::mouseClick(windowButton(app->window(), "settings"), Qt::LeftButton);
        SettingsSheet *open = nullptr;
        for (SettingsSheet *sheet : app->window().findChildren<SettingsSheet *>())
            if (sheet->isVisible()) {
                EXPECT_EQ(open, nullptr) << "two settings sheets";
                open = sheet;
            }
        EXPECT_NE(open, nullptr);
        return open;
    }

    static void click(QPushButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

    QVariant stored(const char *key) const { return settings->value(QLatin1String(key)); }

    QMap<QString, QVariant> everythingStored() const
    {
        settings->sync();
        QMap<QString, QVariant> values;
        for (const QString &key : settings->allKeys())
            values.insert(key, settings->value(key));
        return values;
    }

    // A new input on the sound server, as when an interface is plugged in.
    void plugInput(const QString &uid, const QString &name, int channels)
    {
        const QString module = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                                      QStringLiteral("source_name=") + uid,
                                      QStringLiteral("channels=%1").arg(channels),
                                      QStringLiteral("description='%1'").arg(name)});
        ASSERT_FALSE(module.isEmpty());
        m_plugged.insert(uid, module);
        m_modules.append(module);
    }

    void unplug(const QString &uid)
    {
        const QString module = m_plugged.take(uid);
        pactl({QStringLiteral("unload-module"), module});
        m_modules.removeAll(module);
    }

private:
    static QString pactl(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral("pactl"), arguments);
        EXPECT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    }

    QMap<QString, QString> m_plugged;
    QStringList m_modules;
};

// --- Frame rate --------------------------------------------------------------

struct RateCase
{
    const char *name;
    QVariant stored;
    int shown;
    int saved;
};

void PrintTo(const RateCase &c, std::ostream *out)
{
    *out << c.name;
}

class SettingsRate : public Settings, public testing::WithParamInterface<RateCase>
{
};

TEST_P(SettingsRate, IsShownAmongTheThreeChoicesAndSavedAsShown)
{
    if (GetParam().stored.isValid())
        settings->setValue(QLatin1String(Keys::fpsKey), GetParam().stored);
    launchIdle();
    SettingsSheet *sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(items(sheet->rate()), (QStringList{"5 кадр/с", "10 кадр/с", "15 кадр/с"}));
    EXPECT_EQ(sheet->rate()->currentIndex(), GetParam().shown);

    click(sheet->saveButton());
    EXPECT_EQ(stored(Keys::fpsKey).toInt(), GetParam().saved);
    EXPECT_EQ(app->connection().fps, GetParam().saved);
    // Address and port are not edited here, but written back as they are.
    EXPECT_EQ(stored(Keys::hostKey).toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(stored(Keys::portKey).toInt(), 2222);
    EXPECT_TRUE(openBoxes().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(, SettingsRate,
                         testing::Values(RateCase{"five", 5, 0, 5}, RateCase{"fifteen", 15, 2, 15},
                                         RateCase{"seven", 7, 1, 10}, RateCase{"never_stored", QVariant(), 1, 10},
                                         RateCase{"text", QStringLiteral("fast"), 1, 10}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Sound source and channels -----------------------------------------------

TEST_F(Settings, FirstLaunchTakesTheFirstUniversalAudioInputWithChannelsOneAndTwo)
{
    NEEDS_SOUND_SERVER();
    launchIdle();
    // Chosen for this run only.
    EXPECT_FALSE(settings->contains(QLatin1String(Keys::audioDeviceKey)));
    EXPECT_EQ(audioLine(app->window()), QStringLiteral("Universal Audio Apollo x8  ·  1 + 2"));

    SettingsSheet *sheet = openSheet();
    ASSERT_TRUE(sheet);
    // In list order the microphone comes first and is passed over.
    EXPECT_EQ(items(sheet->source()), (QStringList{noSound, microphone, apollo}));
    EXPECT_EQ(sheet->source()->currentText(), apollo);
    EXPECT_EQ(items(sheet->left()), inputs(8));
    EXPECT_EQ(sheet->left()->currentText(), QStringLiteral("Вход 1"));
    EXPECT_EQ(sheet->right()->currentText(), QStringLiteral("Вход 2"));

    click(sheet->saveButton());
    EXPECT_EQ(stored(Keys::audioDeviceKey).toString(), QStringLiteral("apollo_in"));
    EXPECT_EQ(stored(Keys::audioLeftKey).toInt(), 0);
    EXPECT_EQ(stored(Keys::audioRightKey).toInt(), 1);
}

// A sound server that does not answer (stopped) neither holds up the launch
// nor the sheet: both say so, and the sheet fills in once it answers.
TEST_F(Settings, ASilentSoundServerIsShownAndTheSheetFollowsItsAnswer)
{
    NEEDS_SOUND_SERVER();
    const pid_t server = qEnvironmentVariableIntValue("VANTLER_PULSE_PID");
    ASSERT_GT(server, 0) << "with-pulseaudio.sh names its server";
    settings->setValue(QLatin1String(Keys::audioDeviceKey), QStringLiteral("apollo_in"));
    settings->setValue(QLatin1String(Keys::audioLeftKey), 2);
    settings->setValue(QLatin1String(Keys::audioRightKey), 3);
    ::kill(server, SIGSTOP);
    struct Resume
    {
        pid_t server;
        ~Resume() { ::kill(server, SIGCONT); }
    } resume{server};

    save(instrument(QStringLiteral("Studio"), QStringLiteral("127.0.0.1"), 2222, false));
    launch();
    ASSERT_TRUE(runUntil([&] { return app->audioDevices().state() == AudioDeviceWatch::State::unavailable; },
                         AudioDeviceWatch::answerMilliseconds + 2000));
    EXPECT_EQ(audioLine(app->window()), QStringLiteral("Звуковой сервер не отвечает  ·  3 + 4"));

    SettingsSheet *sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->soundNote()->isVisible());
    EXPECT_EQ(sheet->soundNote()->text(),
              QStringLiteral("Звуковой сервер не отвечает: список устройств может быть неполным."));
    EXPECT_EQ(items(sheet->source()), (QStringList{noSound, QStringLiteral("Сохранённый вход отключён")}));

    ::kill(server, SIGCONT);
    ASSERT_TRUE(runUntil([&] { return items(sheet->source()).contains(apollo); }, 10000));
    EXPECT_EQ(sheet->source()->currentText(), apollo);
    EXPECT_EQ(sheet->left()->currentText(), QStringLiteral("Вход 3"));
    EXPECT_EQ(sheet->right()->currentText(), QStringLiteral("Вход 4"));
    EXPECT_FALSE(sheet->soundNote()->isVisible());
    EXPECT_EQ(audioLine(app->window()), QStringLiteral("Universal Audio Apollo x8  ·  3 + 4"));
    click(sheet->cancelButton());
}

TEST_F(Settings, StoredChoiceOfNoSoundIsKept)
{
    NEEDS_SOUND_SERVER();
    settings->setValue(QLatin1String(Keys::audioDeviceKey), QString());
    launchIdle();
    EXPECT_EQ(audioLine(app->window()), QStringLiteral("MP4 — видео без звука"));
    SettingsSheet *sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->source()->currentIndex(), 0);
    EXPECT_EQ(sheet->left()->count(), 0);
    EXPECT_FALSE(sheet->left()->isEnabled());
    EXPECT_FALSE(sheet->right()->isEnabled());
    click(sheet->saveButton());
    EXPECT_EQ(stored(Keys::audioDeviceKey), QVariant(QString()));
}

TEST_F(Settings, ChannelsFollowTheSourceAndAreCutToItsInputs)
{
    NEEDS_SOUND_SERVER();
    plugInput(QStringLiteral("duo_in"), QStringLiteral("Duo Interface"), 2);
    const QString duo = QStringLiteral("Duo Interface · 2 ch");
    settings->setValue(QLatin1String(Keys::audioDeviceKey), QStringLiteral("duo_in"));
    settings->setValue(QLatin1String(Keys::audioLeftKey), 0);
    settings->setValue(QLatin1String(Keys::audioRightKey), 5);
    launchIdle();

    SettingsSheet *sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->source()->currentText(), duo);
    EXPECT_EQ(items(sheet->right()), inputs(2));
    EXPECT_EQ(sheet->left()->currentText(), QStringLiteral("Вход 1"));
    EXPECT_EQ(sheet->right()->currentText(), QStringLiteral("Вход 2"));

    // Each source refills both lists from the stored channels 1 and 6.
    struct Row
    {
        QString source;
        int channels;
        QString left, right;
    };
    for (const Row &row : {Row{microphone, 1, "Вход 1", "Вход 1"}, Row{apollo, 8, "Вход 1", "Вход 6"},
                           Row{noSound, 0, "", ""}, Row{duo, 2, "Вход 1", "Вход 2"}}) {
        SCOPED_TRACE(row.source.toStdString());
        choose(sheet->source(), row.source);
        EXPECT_EQ(items(sheet->left()), inputs(row.channels));
        EXPECT_EQ(items(sheet->right()), inputs(row.channels));
        EXPECT_EQ(sheet->left()->currentText(), row.left);
        EXPECT_EQ(sheet->right()->currentText(), row.right);
        EXPECT_EQ(sheet->left()->isEnabled(), row.channels > 0);
        EXPECT_EQ(sheet->right()->isEnabled(), row.channels > 0);
    }

    // What the user picks is stored 0-based and shown 1-based.
    sheet->left()->setCurrentIndex(1);
    sheet->right()->setCurrentIndex(0);
    click(sheet->saveButton());
    EXPECT_EQ(stored(Keys::audioDeviceKey).toString(), QStringLiteral("duo_in"));
    EXPECT_EQ(stored(Keys::audioLeftKey).toInt(), 1);
    EXPECT_EQ(stored(Keys::audioRightKey).toInt(), 0);
    EXPECT_EQ(audioLine(app->window()), QStringLiteral("Duo Interface  ·  2 + 1"));
}

TEST_F(Settings, UnpluggedDevicesAreShownAsDisconnectedAndKeptOnSave)
{
    NEEDS_SOUND_SERVER();
    plugInput(QStringLiteral("usb_in"), QStringLiteral("USB Interface"), 4);
    settings->setValue(QLatin1String(Keys::audioDeviceKey), QStringLiteral("usb_in"));
    settings->setValue(QLatin1String(Keys::audioLeftKey), 3);
    settings->setValue(QLatin1String(Keys::audioRightKey), 2);
    settings->setValue(QLatin1String(Keys::audioOutputKey), QStringLiteral("usb_out"));
    launchIdle();
    unplug(QStringLiteral("usb_in"));
    ASSERT_TRUE(windowKnows(QStringLiteral("usb_in"), false));

    SettingsSheet *sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(items(sheet->source()),
              (QStringList{noSound, microphone, apollo, QStringLiteral("Сохранённый вход отключён")}));
    EXPECT_EQ(sheet->source()->currentIndex(), 3);
    EXPECT_FALSE(sheet->left()->isEnabled());
    EXPECT_EQ(sheet->left()->count(), 0);
    EXPECT_EQ(sheet->output()->currentText(), QStringLiteral("Сохранённый выход отключён"));
    EXPECT_EQ(sheet->output()->currentIndex(), sheet->output()->count() - 1);

    click(sheet->saveButton());
    EXPECT_EQ(stored(Keys::audioDeviceKey).toString(), QStringLiteral("usb_in"));
    EXPECT_EQ(stored(Keys::audioLeftKey).toInt(), 3);
    EXPECT_EQ(stored(Keys::audioRightKey).toInt(), 2);
    EXPECT_EQ(stored(Keys::audioOutputKey).toString(), QStringLiteral("usb_out"));
    EXPECT_EQ(audioLine(app->window()), QStringLiteral("Устройство отключено  ·  4 + 3"));
}

// --- Folder and refusals -----------------------------------------------------

TEST_F(Settings, FolderIsStoredAsTypedWhenItIsAFullPath)
{
    launchIdle();
    for (const QString &folder :
         {QStringLiteral("~/Movies/Rec"), QStringLiteral("/srv/recordings"), QStringLiteral("~")}) {
        SCOPED_TRACE(folder.toStdString());
        SettingsSheet *sheet = openSheet();
        ASSERT_TRUE(sheet);
        sheet->folder()->setText(folder);
        click(sheet->saveButton());
        EXPECT_TRUE(openBoxes().isEmpty());
        EXPECT_EQ(stored(Keys::outputFolderKey).toString(), folder);
        EXPECT_EQ(app->recording().outputFolder, folder);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(Settings, FolderChooserStartsAtTheTypedFolderAndFillsOnlyTheField)
{
    launchIdle();
    const QString start = dir.filePath(QStringLiteral("recordings"));
    const QString chosen = dir.filePath(QStringLiteral("recordings/chosen"));
    ASSERT_TRUE(QDir().mkpath(chosen));
    const QMap<QString, QVariant> before = everythingStored();
    SettingsSheet *sheet = openSheet();
    ASSERT_TRUE(sheet);

    for (const auto &[typed, expected] : {std::pair{QStringLiteral("~"), QDir::homePath()}, std::pair{start, start}}) {
        SCOPED_TRACE(typed.toStdString());
        sheet->folder()->setText(typed);
        QTest::mouseClick(sheet->chooseFolder(), Qt::LeftButton);
        auto *chooser = sheet->findChild<QFileDialog *>();
        ASSERT_TRUE(chooser && chooser->isVisible());
        EXPECT_EQ(chooser->windowTitle(), QStringLiteral("Папка записей MPC"));
        EXPECT_EQ(chooser->labelText(QFileDialog::Accept), QStringLiteral("Выбрать"));
        EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
        EXPECT_EQ(QDir(chooser->directory()).canonicalPath(), QDir(expected).canonicalPath());
        if (typed == start) {
            chooser->selectFile(chosen);
            static_cast<QDialog *>(chooser)->accept(); // as its Choose button does
        } else {
            chooser->reject();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(sheet->folder()->text(), typed == start ? chosen : typed);
    }
    // Nothing is stored before "Сохранить".
    EXPECT_EQ(everythingStored(), before);
    click(sheet->saveButton());
    EXPECT_EQ(stored(Keys::outputFolderKey).toString(), chosen);
}

struct RefusalCase
{
    const char *name;
    QString folder;
    int port; // what a hand-edited setting would give
    QString message;
};

void PrintTo(const RefusalCase &c, std::ostream *out)
{
    *out << c.name;
}

class SettingsRefusal : public Settings, public testing::WithParamInterface<RefusalCase>
{
};

TEST_P(SettingsRefusal, ShowsWhyAndStoresNothing)
{
    launchIdle();
    app->connection().port = GetParam().port;
    const QMap<QString, QVariant> before = everythingStored();
    const QString folder = app->recording().outputFolder;

    SettingsSheet *sheet = openSheet();
    ASSERT_TRUE(sheet);
    sheet->rate()->setCurrentIndex(2);
    sheet->touches()->setChecked(false);
    choose(sheet->language(), QStringLiteral("English"));
    sheet->monitor()->setChecked(true);
    sheet->source()->setCurrentIndex(0);
    sheet->folder()->setText(GetParam().folder);
    click(sheet->saveButton());

    const QList<QMessageBox *> boxes = openBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->text(), QStringLiteral("Vantler"));
    EXPECT_EQ(boxes[0]->informativeText(), GetParam().message);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(everythingStored(), before);
    EXPECT_EQ(app->connection().fps, 10);
    EXPECT_TRUE(app->connection().showTouches);
    EXPECT_EQ(app->recording().outputFolder, folder);
    EXPECT_FALSE(app->recording().monitorAudio);
    EXPECT_EQ(SL::language(), QStringLiteral("ru"));
    EXPECT_EQ(windowButton(app->window(), "settings")->text(), QStringLiteral("Настройки"));
}

INSTANTIATE_TEST_SUITE_P(
    , SettingsRefusal,
    testing::Values(RefusalCase{"relative_folder", QStringLiteral("Movies/Rec"), 2222, folderRefused},
                    RefusalCase{"empty_folder", QString(), 2222, folderRefused},
                    RefusalCase{"port_out_of_range", QStringLiteral("~/Movies/Rec"), 70000,
                                QStringLiteral("Проверь адрес MPC, порт и частоту кадров")}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Reconnecting ------------------------------------------------------------

struct ChangeCase
{
    const char *name;
    std::function<void(SettingsSheet *)> change;
    bool reconnects;
    int fps;
    bool touches;
};

void PrintTo(const ChangeCase &c, std::ostream *out)
{
    *out << c.name;
}

class SettingsChange : public Settings, public testing::WithParamInterface<ChangeCase>
{
};

TEST_P(SettingsChange, ReconnectsARunningConnectionOnlyForWhatTheAgentUses)
{
    NEEDS_SOUND_SERVER();
    launchLive();
    SettingsSheet *sheet = openSheet();
    ASSERT_TRUE(sheet);
    GetParam().change(sheet);
    click(sheet->saveButton());
    EXPECT_TRUE(openBoxes().isEmpty());

    if (GetParam().reconnects) {
        ASSERT_TRUE(runUntil([&] { return sessionsMade == 2 && live(); }, 10000));
        EXPECT_EQ(configurations.back().fps(), GetParam().fps);
        EXPECT_EQ(configurations.back().showTouches(), GetParam().touches);
    }
    spin(300);
    EXPECT_EQ(sessionsMade, GetParam().reconnects ? 2 : 1);
    EXPECT_TRUE(live());
    EXPECT_EQ(connectButton()->text(), QStringLiteral("Отключить"));
    EXPECT_EQ(stored(Keys::fpsKey).toInt(), GetParam().fps);
    EXPECT_EQ(stored(Keys::showTouchesKey).toBool(), GetParam().touches);
}

INSTANTIATE_TEST_SUITE_P(
    , SettingsChange,
    testing::Values(
        ChangeCase{"source", [](SettingsSheet *sheet) { choose(sheet->source(), microphone); }, false, 10, true},
        ChangeCase{"folder_and_output",
                   [](SettingsSheet *sheet) {
                       sheet->folder()->setText(QStringLiteral("/srv/elsewhere"));
                       choose(sheet->output(), QStringLiteral("Studio Monitors"));
                   },
                   false, 10, true},
        ChangeCase{"rate", [](SettingsSheet *sheet) { sheet->rate()->setCurrentIndex(2); }, true, 15, true},
        ChangeCase{"touches", [](SettingsSheet *sheet) { sheet->touches()->setChecked(false); }, true, 10, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Saving what the agent depends on while the connection is still being
// attempted: the attempt starts again with the new settings instead of
// leaving the window saying it connects.
TEST_F(Settings, SavingWhileConnectingConnectsWithTheNewSettings)
{
    probesAnswer = false; // the probe waits for its deadline
    save(instrument(QStringLiteral("Studio")));
    play(liveStream());
    launch();
    ASSERT_EQ(connectButton()->text(), QStringLiteral("Отмена"));
    SettingsSheet *sheet = openSheet();
    ASSERT_TRUE(sheet);
    sheet->rate()->setCurrentIndex(2);
    click(sheet->saveButton());

    ASSERT_TRUE(runUntil([&] { return sessionsMade == 1 && live(); }, 10000)) << state().toStdString();
    EXPECT_EQ(configurations.back().fps(), 15);
    EXPECT_EQ(connectButton()->text(), QStringLiteral("Отключить"));
    EXPECT_EQ(state(), QStringLiteral("●  ПРЯМОЙ ЭФИР"));
}

// With a live session, the window shows the closed connection at once: the
// strip's keys dark and unusable and the transport display empty until the
// new session reports again.
TEST_F(Settings, SavingWhileLiveShowsTheConnectionClosedUntilTheNewOneReports)
{
    save(instrument(QStringLiteral("Studio")));
    play(liveStream({QJsonObject{{"stderr", "ZQ_MPC_LEDS 3 1 0 0 0 0\n"
                                            "ZQ_MPC_SEQUENCE 1000 4096 2 3 40 404 12000 1 1 5 8 16\n"}}}));
    launch();
    ASSERT_TRUE(waitLive());
    MPCRemoteButton *play = strip()->controlButtons().value(MPCControl::play);
    MPCTransportLCD *lcd = strip()->transportLCD();
    ASSERT_TRUE(runUntil([&] { return play->lampOn() && play->isEnabled() && lcd->displayed(); }, 5000));

    SettingsSheet *sheet = openSheet();
    ASSERT_TRUE(sheet);
    sheet->touches()->setChecked(false);
    click(sheet->saveButton());
    EXPECT_FALSE(play->lampOn());
    EXPECT_FALSE(play->isEnabled());
    EXPECT_FALSE(lcd->displayed());
    EXPECT_EQ(lcd->transport(), QStringLiteral("—"));
    EXPECT_EQ(state(), QStringLiteral("●  ПОДКЛЮЧЕНИЕ"));

    ASSERT_TRUE(runUntil([&] { return sessionsMade == 2 && live() && play->lampOn(); }, 10000));
    EXPECT_FALSE(configurations.back().showTouches());
}

TEST_F(Settings, RateChangedWhileDisconnectedConnectsNothing)
{
    launchIdle();
    SettingsSheet *sheet = openSheet();
    ASSERT_TRUE(sheet);
    sheet->rate()->setCurrentIndex(0);
    click(sheet->saveButton());
    spin(300);
    EXPECT_EQ(stored(Keys::fpsKey).toInt(), 5);
    EXPECT_EQ(probes.started, 0);
    EXPECT_EQ(sessionsMade, 0);
    EXPECT_EQ(connectButton()->text(), QStringLiteral("Подключить"));
}

// --- Language ----------------------------------------------------------------

class SettingsLanguage : public Settings, public testing::WithParamInterface<bool>
{
};

TEST_P(SettingsLanguage, ChangeRelabelsTheWholeWindow)
{
    const bool connected = GetParam();
    settings->setValue(QLatin1String(Keys::audioDeviceKey), QString());
    if (connected)
        launchLive();
    else
        launchIdle();
    MainWindow &window = app->window();
    MPCTransportLCD *lcd = strip()->transportLCD();
    if (connected) {
        ASSERT_TRUE(runUntil([&] { return lcd->modeText() == QStringLiteral("Нет данных"); }, 3000));
    }

    SettingsSheet *sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->language()->currentData().toString(), QStringLiteral("ru"));
    choose(sheet->language(), QStringLiteral("English"));
    click(sheet->saveButton());
    EXPECT_EQ(SL::language(), QStringLiteral("en"));
    EXPECT_EQ(sessionsMade, connected ? 1 : 0);

    // The menu.
    QStringList menus;
    for (QAction *menu : window.menuBar()->actions())
        menus.append(menu->text());
    EXPECT_EQ(menus, (QStringList{"Vantler", "File", "View", "MPC"}));
    EXPECT_EQ(windowPart<QAction>(window, "about")->text(), QStringLiteral("About Vantler"));
    EXPECT_EQ(windowPart<InstrumentMenu>(window, "instrument")->playOrStopAction()->text(),
              QStringLiteral("Play or stop"));
    EXPECT_EQ(windowPart<QAction>(window, "quit")->text(), QStringLiteral("Quit Vantler"));
    EXPECT_EQ(windowPart<QAction>(window, "snapshot")->text(), QStringLiteral("Save Snapshot…"));
    EXPECT_EQ(windowPart<QAction>(window, "fullScreen")->text(), QStringLiteral("Full Screen"));
    // The buttons.
    EXPECT_EQ(windowButton(window, "connect")->text(), connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
    EXPECT_EQ(windowButton(window, "snapshot")->text(), QStringLiteral("PNG Snapshot"));
    EXPECT_EQ(windowButton(window, "record")->text(), QStringLiteral("●  Record MP4"));
    EXPECT_EQ(windowButton(window, "folder")->text(), QStringLiteral("Folder"));
    EXPECT_EQ(windowButton(window, "restart")->text(), QStringLiteral("Restart MPC…"));
    EXPECT_EQ(windowButton(window, "settings")->text(), QStringLiteral("Settings"));
    EXPECT_EQ(windowButton(window, "devices")->toolTip(), QStringLiteral("Studio · saved and available MPCs"));
    // The strip's help.
    MPCRemoteButton *play = nullptr;
    for (MPCRemoteButton *button : strip()->findChildren<MPCRemoteButton *>())
        if (button->text() == QStringLiteral("PLAY"))
            play = button;
    ASSERT_TRUE(play);
    EXPECT_EQ(play->toolTip(), QStringLiteral("Play from the current position."));
    // The transport display, the state and the empty view.
    if (connected) {
        EXPECT_EQ(lcd->modeText(), QStringLiteral("No data"));
        EXPECT_EQ(lcd->toolTip(),
                  QStringLiteral("The MPC is not sending current sequencer data. Outdated readings are hidden."));
        EXPECT_EQ(state(), QStringLiteral("●  LIVE"));
    } else {
        EXPECT_EQ(lcd->toolTip(),
                  QStringLiteral("Bar.beat.tick. BARS — sequence length. Asterisk — last length read."));
        EXPECT_EQ(state(), QStringLiteral("●  DISCONNECTED"));
        EXPECT_EQ(empty(), QStringLiteral("Choose an MPC to connect to"));
    }
    EXPECT_EQ(audioLine(window), QStringLiteral("MP4 — video without sound"));

    // The device list.
    QTest::mouseClick(windowButton(window, "devices"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return openMenus().size() == 1; }, 3000));
    QStringList texts;
    for (QLabel *label : openMenus()[0]->findChildren<QLabel *>())
        texts.append(label->text());
    for (QPushButton *button : openMenus()[0]->findChildren<QPushButton *>())
        texts.append(button->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("MPCs on the Network"))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Other MPC…"))) << texts.join(u'|').toStdString();
    openMenus()[0]->hide();

    // The sheet itself, opened again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->language()->currentData().toString(), QStringLiteral("en"));
    EXPECT_EQ(sheet->rate()->currentText(), QStringLiteral("10 fps"));
    EXPECT_EQ(sheet->source()->itemText(0), QStringLiteral("No sound"));
    EXPECT_EQ(sheet->saveButton()->text(), QStringLiteral("Save"));
    click(sheet->cancelButton());
}

INSTANTIATE_TEST_SUITE_P(, SettingsLanguage, testing::Bool(),
                         [](const auto &info) { return info.param ? "connected" : "disconnected"; });

// --- Cancel ------------------------------------------------------------------

TEST_F(Settings, CancelStoresAndAppliesNothing)
{
    launchLive();
    const QMap<QString, QVariant> before = everythingStored();
    const QString folder = app->recording().outputFolder;
    const QString audio = audioLine(app->window());

    SettingsSheet *sheet = openSheet();
    ASSERT_TRUE(sheet);
    sheet->rate()->setCurrentIndex(0);
    sheet->touches()->setChecked(false);
    choose(sheet->language(), QStringLiteral("Español"));
    sheet->monitor()->setChecked(true);
    sheet->source()->setCurrentIndex(0);
    sheet->folder()->setText(QStringLiteral("/srv/other"));
    click(sheet->cancelButton());
    spin(300);

    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(openBoxes().isEmpty());
    EXPECT_EQ(everythingStored(), before);
    EXPECT_EQ(app->connection().fps, 10);
    EXPECT_TRUE(app->connection().showTouches);
    EXPECT_EQ(app->recording().outputFolder, folder);
    EXPECT_FALSE(app->recording().monitorAudio);
    EXPECT_EQ(audioLine(app->window()), audio);
    EXPECT_EQ(SL::language(), QStringLiteral("ru"));
    EXPECT_EQ(sessionsMade, 1);
    EXPECT_TRUE(live());
}

} // namespace
