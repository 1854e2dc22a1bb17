// The window's snapshot and recording flows, headless: the whole application
// against the scripted ssh, writing real files that are read back with
// ffprobe and ffmpeg.
#include "RecordingWindow.h"
#include "WindowButtonsByName.h"

#include "MediaFiles.h"

#include "controllers/ConnectionController.h"
#include "core/PlatformTexts.h"
#include "core/SL.h"
#include "recording/RecordQueue.h"
#include "recording/ScreenRecorder.h"
#include "ui/HardwareButton.h"
#include "ui/MainWindow.h"
#include "ui/ViewportStatusLabel.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void expectColour(const QImage &image, const QRect &area, const QColor &want)
{
    const QColor got = MediaFiles::averageColour(image, area);
    EXPECT_NEAR(got.red(), want.red(), 12) << "at " << area.x() << ',' << area.y();
    EXPECT_NEAR(got.green(), want.green(), 12) << "at " << area.x() << ',' << area.y();
    EXPECT_NEAR(got.blue(), want.blue(), 12) << "at " << area.x() << ',' << area.y();
}

} // namespace

using RecordingFlowTest = RecordingWindow;

TEST_F(RecordingFlowTest, TwoSnapshotsInOneSecondGetTheirOwnNamesAndTheAgentsBytes)
{
    const QByteArray first = pngOf(picture(64, 40));
    play(heldStream(first, {}));
    launch();
    ASSERT_TRUE(waitLive());

    windowButton(app->window(), "snapshot")->click();
    windowButton(app->window(), "snapshot")->click();
    const QStringList saved = files();
    ASSERT_EQ(saved.size(), 2) << saved.join(u' ').toStdString();
    const QRegularExpression name(QStringLiteral("^MPC-\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d-[0-9A-F]{6}\\.png$"));
    for (const QString &file : saved) {
        EXPECT_TRUE(name.match(file).hasMatch()) << file.toStdString();
        EXPECT_EQ(contents(QDir(folder()).filePath(file)), first) << "not the agent's PNG bytes unchanged";
    }
    // The status names the newest; its tooltip is the full path.
    const QFileInfo newest(windowPart<ViewportStatusLabel>(app->window(), "message")->toolTip());
    EXPECT_TRUE(saved.contains(newest.fileName())) << newest.filePath().toStdString();
    EXPECT_EQ(message(), SL::tr("Снимок сохранён: {0}", newest.fileName()));
    EXPECT_EQ(newest.path(), folder());
    EXPECT_TRUE(alerts().isEmpty());
}

// Snapshots and recordings alike refuse a folder they cannot use, with a
// message saying why, and nothing starts.
struct FolderCase
{
    const char *name;
    QString folder; // under the test's folder, where "plain" is a file, unless relative
    bool relative;
};

class UnusableFolder : public RecordingWindow, public ::testing::WithParamInterface<FolderCase>
{
};

TEST_P(UnusableFolder, IsRefusedWithAClearMessage)
{
    const FolderCase &c = GetParam();
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString folder = c.relative ? c.folder : dir.filePath(c.folder);
    settings->setValue(QStringLiteral("outputFolder"), folder);
    const QString expected = c.relative ? SL::tr("Укажи полный путь к папке записей")
                                        : folder + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(ENOTDIR));
    play(heldStream(pngOf(picture(64, 40)), {}));
    launch();
    ASSERT_TRUE(waitLive());
    const QStringList before = QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    windowButton(app->window(), "snapshot")->click();
    EXPECT_EQ(alerts(), QStringList{expected});
    for (QMessageBox *box : openBoxes())
        box->done(0);
    runUntil([this] { return openBoxes().isEmpty(); }, 2000);

    pressRecord();
    EXPECT_EQ(alerts(), QStringList{expected});
    EXPECT_FALSE(flow().starting() || flow().recording() || flow().finishing());
    EXPECT_TRUE(idleButtons());
    EXPECT_EQ(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before)
        << "something was made relative to the working folder";
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnusableFolder,
    ::testing::Values(FolderCase{"relative", QStringLiteral("Movies/X"), true},
                      FolderCase{"a_file", QStringLiteral("plain"), false},
                      FolderCase{"below_a_file", QStringLiteral("plain/Vantler"), false}),
    [](const auto &info) { return std::string(info.param.name); });

// The folder button: when the desktop cannot open the folder (here: no
// xdg-open to be found), the user is told so instead of nothing happening.
TEST_F(RecordingFlowTest, AFolderTheDesktopDoesNotOpenIsReported)
{
    settings->setValue(QStringLiteral("outputFolder"), dir.filePath(QStringLiteral("takes")));
    launch();
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", dir.filePath(QStringLiteral("no-programs-here")).toLocal8Bit());
    windowButton(app->window(), "folder")->click();
    qputenv("PATH", path);
    EXPECT_EQ(alerts(), QStringList{SL::tr(PlatformTexts::folderNotOpened, dir.filePath(QStringLiteral("takes")))});
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("takes"))).isDir()) << "the folder is made before it is shown";
}

TEST_F(RecordingFlowTest, RecordBeforeTheFirstPictureDoesNothing)
{
    // The agent has started but sent no record yet.
    play({upload, stdoutBytes("VANTLER 1\n"), QJsonObject{{"until_eof", true}}});
    launch();
    ASSERT_TRUE(runUntil([this] { return app->connection().hasSession(); }, 10000));
    spin(300);
    ASSERT_FALSE(app->connection().latest());

    pressRecord();
    flow().toggleRecord();
    EXPECT_FALSE(flow().starting() || flow().recording() || flow().finishing());
    EXPECT_FALSE(windowButton(app->window(), "record")->isEnabled());
    EXPECT_TRUE(windowButton(app->window(), "settings")->isEnabled());
    spin(300);
    EXPECT_TRUE(files().isEmpty());
    EXPECT_TRUE(alerts().isEmpty());
}

// The stream's clock runs 10 s past the start with heartbeats only (written
// at once: the file's time follows the agent's stamps, not the wall clock).
TEST_F(RecordingFlowTest, HeartbeatsAloneMakeAFileAsLongAsTheirTimeShowingTheStartingPicture)
{
    const QImage first = picture(320, 200);
    play(heldStream(pngOf(first), heartbeats(10.0, 0.1, false)));
    launch();
    ASSERT_TRUE(waitLive());

    pressRecord();
    ASSERT_TRUE(flow().recording()) << "without sound the writer starts at once";
    EXPECT_EQ(message(), SL::tr("Запись началась"));
    EXPECT_EQ(windowButton(app->window(), "record")->text(), SL::tr("■  Стоп запись"));
    EXPECT_FALSE(windowButton(app->window(), "settings")->isEnabled());
    const QString name = flow().recordFileName();
    go();
    ASSERT_TRUE(runUntil([this] { return app->connection().lastTick() == 10'000'000; }, 10000));
    EXPECT_EQ(state(), QStringLiteral("●  REC"));

    pressRecord();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(message(), SL::tr("Видео сохранено: {0}", name));
    EXPECT_TRUE(idleButtons());
    ASSERT_EQ(files(), QStringList{name}) << "the hidden file is moved to its final name";
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^MPC-\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d-[0-9A-F]{6}\\.mp4$"))
                    .match(name)
                    .hasMatch());

    const QString file = QDir(folder()).filePath(name);
    EXPECT_EQ(MediaFiles::streams(file).size(), 1u) << "no sound track without an audio device";
    // Video time zero is "now" at the press, shortly after the first picture's
    // stamp (0); the last heartbeat is at 10 s and shows for one frame time.
    const double duration = MediaFiles::duration(file, "video");
    EXPECT_GT(duration, 9.6);
    EXPECT_LE(duration, 10.0 + 1.0 / 10 + 0.01);
    for (double at : {0.0, 5.0, duration - 0.2}) {
        const QImage shown = MediaFiles::pictureAt(file, at, dir.filePath(QStringLiteral("shown.png")));
        ASSERT_EQ(shown.size(), first.size()) << "at " << at;
        expectColour(shown, QRect(40, 80, 40, 40), QColor(0xd0, 0x30, 0x30));
        expectColour(shown, QRect(200, 20, 40, 40), QColor(0x20, 0x40, 0xc0));
        expectColour(shown, QRect(240, 140, 40, 40), QColor(0x30, 0xc0, 0x40));
    }
}

TEST_F(RecordingFlowTest, AFileAlreadyAtTheFinalNameIsReplaced)
{
    play(heldStream(pngOf(picture(64, 40)), heartbeats(2.0, 0.1, false)));
    launch();
    ASSERT_TRUE(waitLive());
    pressRecord();
    ASSERT_TRUE(flow().recording());
    const QString final = QDir(folder()).filePath(flow().recordFileName());
    QFile old(final);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older file");
    old.close();
    go();
    ASSERT_TRUE(runUntil([this] { return app->connection().lastTick() == 2'000'000; }, 10000));

    pressRecord();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(message(), SL::tr("Видео сохранено: {0}", QFileInfo(final).fileName()));
    EXPECT_EQ(files(), QStringList{QFileInfo(final).fileName()});
    EXPECT_NEAR(MediaFiles::duration(final, "video"), 2.0, 0.35);
}

TEST_F(RecordingFlowTest, QuittingWhileRecordingEndsOnlyOnceTheFileIsComplete)
{
    play(heldStream(pngOf(picture(64, 40)), heartbeats(3.0, 0.1, false)));
    launch();
    ASSERT_TRUE(waitLive());
    pressRecord();
    ASSERT_TRUE(flow().recording());
    const QString name = flow().recordFileName();
    go();
    ASSERT_TRUE(runUntil([this] { return app->connection().lastTick() == 3'000'000; }, 10000));

    EXPECT_FALSE(app->requestQuit()) << "the quit waits for the file";
    EXPECT_TRUE(flow().finishing() || !flow().recording());
    EXPECT_FALSE(app->requestQuit()) << "a second quit while saving changes nothing";
    ASSERT_TRUE(waitIdle());
    // The deferred quit went on: the session is gone.
    EXPECT_TRUE(runUntil([this] { return !app->connection().hasSession(); }, 5000));
    ASSERT_EQ(files(), QStringList{name});
    const QString file = QDir(folder()).filePath(name);
    EXPECT_NEAR(MediaFiles::duration(file, "video"), 3.0, 0.35);
    EXPECT_EQ(MediaFiles::decodeErrors(file), QString());
}

// A size the encoder cannot take ends the start with the recorder's message;
// no file is left.
class UnsupportedPictureSize : public RecordingWindow, public ::testing::WithParamInterface<QSize>
{
};

TEST_P(UnsupportedPictureSize, IsRefusedAndTheButtonsReturnToIdle)
{
    play(heldStream(pngOf(picture(GetParam().width(), GetParam().height())), {}));
    launch();
    ASSERT_TRUE(waitLive());
    pressRecord();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(alerts(), QStringList{SL::tr("Неподдерживаемый размер видео")});
    EXPECT_TRUE(idleButtons());
    EXPECT_TRUE(files().isEmpty()) << files().join(u' ').toStdString();
    EXPECT_EQ(state(), SL::tr("●  ПРЯМОЙ ЭФИР"));
}

INSTANTIATE_TEST_SUITE_P(Sizes, UnsupportedPictureSize,
                         ::testing::Values(QSize(65, 40), QSize(64, 41), QSize(1, 1)),
                         [](const auto &info) {
                             return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

// A disk of `size` of its own over the output folder: a tmpfs in a mount
// namespace of this thread's own, which every thread the application starts
// afterwards shares. Unmounted when it goes. Needs root.
class SmallDisk
{
public:
    SmallDisk(const QString &folder, const char *size) : m_path(QFile::encodeName(folder))
    {
        if (::geteuid() != 0) {
            m_skip = "a disk of its own needs root";
            return;
        }
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            m_skip = std::string("no mount namespace: ") + std::strerror(errno);
            return;
        }
        QDir().mkpath(folder);
        const std::string options = std::string("size=") + size + ",mode=0700";
        if (::mount("tmpfs", m_path.constData(), "tmpfs", 0, options.c_str()) != 0)
            m_error = std::strerror(errno);
        else
            m_mounted = true;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    // Why the test cannot run here, or why mounting failed.
    const std::string &skip() const { return m_skip; }
    const std::string &error() const { return m_error; }

    // Shrinks the disk to what it holds now and `room` bytes more.
    bool leaveRoom(qint64 room)
    {
        struct statfs info{};
        if (::statfs(m_path.constData(), &info) != 0)
            return false;
        const qint64 used = qint64(info.f_blocks - info.f_bfree) * qint64(info.f_bsize);
        const std::string options = "size=" + std::to_string((used + room + 4095) / 4096 * 4096);
        return ::mount(nullptr, m_path.constData(), nullptr, MS_REMOUNT, options.c_str()) == 0;
    }

private:
    QByteArray m_path;
    std::string m_skip, m_error;
    bool m_mounted = false;
};

// Records each text the status line shows, as the events that set them go by.
class StatusHistory : public QObject
{
public:
    explicit StatusHistory(QLabel *label) : m_label(label) { QCoreApplication::instance()->installEventFilter(this); }
    ~StatusHistory() override { QCoreApplication::instance()->removeEventFilter(this); }
    QStringList texts() const { return m_texts; }

protected:
    bool eventFilter(QObject *, QEvent *) override
    {
        if (m_texts.isEmpty() || m_texts.last() != m_label->text())
            m_texts.append(m_label->text());
        return false;
    }

private:
    QLabel *m_label;
    QStringList m_texts;
};

// A full disk while recording: the recording stops with the file system's
// reason, and what was written stays in the hidden file. The pictures are
// noise, each a large share of the 256 KiB disk, and each is handed to the
// writer only once it took the one before, so the disk fills however slowly
// the writer works.
TEST_F(RecordingFlowTest, AFullDiskStopsTheRecordingWithItsReasonAndKeepsTheHiddenFile)
{
    SmallDisk disk(folder(), "256k");
    if (!disk.skip().empty())
        GTEST_SKIP() << disk.skip();
    ASSERT_TRUE(disk.error().empty()) << disk.error();

    std::vector<QByteArray> noise;
    for (quint32 seed = 1; seed <= 12; ++seed)
        noise.push_back(noisePNG(320, 200, seed));
    constexpr int pictures = 200;
    play(gatedStream(noisePNG(320, 200, 0), noise, pictures));
    launch();
    ASSERT_TRUE(waitLive());
    // A later note (no lamps from this stream) may take the status line.
    StatusHistory history(windowPart<ViewportStatusLabel>(app->window(), "message"));
    pressRecord();
    ASSERT_TRUE(flow().recording());
    for (int i = 1; i <= pictures && alerts().isEmpty() && flow().recording(); ++i)
        ASSERT_TRUE(feedGated(i)) << "picture " << i << ": " << message().toStdString();
    ASSERT_TRUE(runUntil([this] { return !alerts().isEmpty(); }, 20000)) << message().toStdString();
    ASSERT_TRUE(waitIdle());

    const QStringList left = files();
    ASSERT_EQ(left.size(), 1) << left.join(u' ').toStdString();
    EXPECT_TRUE(left.first().startsWith(QLatin1String(".ZQ-MPC-"))) << left.first().toStdString();
    const QString kept = QDir(folder()).filePath(left.first());
    const QString reason = kept + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(ENOSPC));
    EXPECT_EQ(alerts(), QStringList{reason});
    EXPECT_TRUE(history.texts().contains(reason)) << history.texts().join(u'|').toStdString();
    EXPECT_GT(QFileInfo(kept).size(), 100'000) << "what was written is kept";
    EXPECT_GE(MediaFiles::duration(kept, "video"), 0.1) << "and plays";
    EXPECT_TRUE(idleButtons());
}

// The disk holds the recording but not its ordinary copy: finishing fails,
// and the fragmented file stays, whole and playable, under its hidden name,
// which the status line gives with the reason. Pictures are fed until the
// file holds several; then the disk keeps room for the rest of the
// recording but not for a second copy.
TEST_F(RecordingFlowTest, AFullDiskWhileFinishingKeepsTheHiddenFilePlayableAndNamesIt)
{
    SmallDisk disk(folder(), "8m");
    if (!disk.skip().empty())
        GTEST_SKIP() << disk.skip();
    ASSERT_TRUE(disk.error().empty()) << disk.error();

    std::vector<QByteArray> noise;
    for (quint32 seed = 1; seed <= 12; ++seed)
        noise.push_back(noisePNG(320, 200, seed));
    constexpr int pictures = 100;
    play(gatedStream(noisePNG(320, 200, 0), noise, pictures));
    launch();
    ASSERT_TRUE(waitLive());
    pressRecord();
    ASSERT_TRUE(flow().recording());
    const auto hidden = [this] {
        const QStringList found = files(QStringLiteral(".ZQ-MPC-*.mp4"));
        return found.size() == 1 ? QDir(folder()).filePath(found.first()) : QString();
    };
    // Each picture of noise is about 100 kB, in fragments of one or two.
    int fed = 0;
    while (fed < pictures && QFileInfo(hidden()).size() < 600 * 1024)
        ASSERT_TRUE(feedGated(++fed)) << "picture " << fed << ": " << message().toStdString();
    const QString kept = hidden();
    const qint64 written = QFileInfo(kept).size();
    // Room for the last pictures and the end, not for another copy.
    ASSERT_TRUE(disk.leaveRoom(written / 2)) << std::strerror(errno);

    // A later note (no lamps from this stream) may take the status line.
    StatusHistory history(windowPart<ViewportStatusLabel>(app->window(), "message"));
    pressRecord();
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(history.texts().contains(
        SL::tr("Не удалось завершить MP4: {0}. Запись сохранена здесь, и её можно воспроизвести: {1}",
               QString::fromLocal8Bit(std::strerror(ENOSPC)), kept)))
        << "fed " << fed << ", " << written << " bytes: " << history.texts().join(u'|').toStdString();
    EXPECT_EQ(files(), QStringList{QFileInfo(kept).fileName()}) << "the partial copy is gone, the recording stays";
    EXPECT_TRUE(alerts().isEmpty()) << alerts().join(u' ').toStdString();
    EXPECT_TRUE(idleButtons());
    // The whole recording: up to the last picture (fed × 100 ms of the
    // stream, less where the recording began in it) and its frame time.
    const double duration = MediaFiles::duration(kept, "video");
    EXPECT_LE(duration, fed * 0.1 + 0.1 + 0.01);
    EXPECT_GT(duration, fed * 0.1 - 0.5);
    EXPECT_EQ(MediaFiles::decodeErrors(kept).toStdString(), "");
}

// Pause and resume, from the button and from the menu's command: the state
// and status say so, the record button still stops, and the file holds the
// recording without the paused time, the picture that came during the pause
// shown from the cut on. Finishing that takes longer than the delay (here
// none) shows its progress on the status line.
TEST_F(RecordingFlowTest, APauseIsCutFromTheFileAndFinishingShowsItsProgress)
{
    const QImage first = picture(320, 200), changed = picture(320, 200, 40).mirrored(true, false);
    // Heartbeats every 100 ms for 5 s, the changed picture at 2.5 s (while paused).
    QJsonArray after;
    for (int i = 1; i <= 50; ++i) {
        after.append(QJsonObject{{"sleep", 0.1}});
        after.append(i == 25 ? stdoutBytes(frameRecord(quint64(i), quint64(i) * 100'000, pngOf(changed)))
                             : QJsonObject{{"stdout_text", QString::fromLatin1(heartbeat(quint64(i), quint64(i) * 100'000))}});
    }
    play(heldStream(pngOf(first), after));
    launch();
    ASSERT_TRUE(waitLive());
    // The pause's shortcut is its own in the window.
    MainWindow &window = app->window();
    QAction *pauseItem = windowPart<QAction>(window, "pause");
    EXPECT_EQ(pauseItem->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    for (QAction *action : window.findChildren<QAction *>()) {
        if (action != pauseItem) {
            EXPECT_FALSE(action->shortcuts().contains(pauseItem->shortcut())) << action->text().toStdString();
        }
    }
    EXPECT_FALSE(windowButton(window, "pause")->isEnabled()) << "nothing to pause yet";

    pressRecord();
    ASSERT_TRUE(flow().recording());
    EXPECT_TRUE(windowButton(window, "pause")->isEnabled());
    go();
    ASSERT_TRUE(runUntil([this] { return app->connection().lastTick() >= 1'500'000; }, 10000));
    windowButton(window, "pause")->click();
    // The cut is as long as the pause lasted here, however far behind the
    // stream this thread runs (a slow machine, a sanitizer).
    QElapsedTimer pause;
    pause.start();
    EXPECT_TRUE(flow().paused());
    EXPECT_EQ(windowButton(window, "pause")->text(), SL::tr("▶  Продолжить"));
    EXPECT_EQ(message(), SL::tr("Запись на паузе"));
    EXPECT_TRUE(windowButton(window, "record")->isEnabled()) << "a paused recording can still be stopped";
    ASSERT_TRUE(runUntil([this] { return app->connection().lastTick() >= 3'500'000; }, 10000));
    EXPECT_EQ(state(), SL::tr("❚❚  ПАУЗА"));
    const QString pausedLine = SL::tr("Пауза  %02d:%02d  ·  %@");
    EXPECT_TRUE(message().startsWith(pausedLine.left(pausedLine.indexOf(u'%')) + QStringLiteral("00:0")))
        << message().toStdString();
    const double paused = double(pause.elapsed()) / 1000.0;
    pauseItem->trigger();
    EXPECT_FALSE(flow().paused());
    EXPECT_EQ(windowButton(window, "pause")->text(), SL::tr("❚❚  Пауза"));
    EXPECT_EQ(message(), SL::tr("Запись продолжается"));
    ASSERT_TRUE(runUntil([this] { return app->connection().lastTick() == 5'000'000; }, 10000));
    EXPECT_EQ(state(), QStringLiteral("●  REC"));
    EXPECT_NEAR(double(flow().recordedSeconds()), 3.0, 1.0) << "the paused time does not count";
    const QString name = flow().recordFileName();

    flow().progressDelay = 0;
    StatusHistory history(windowPart<ViewportStatusLabel>(window, "message"));
    pressRecord();
    EXPECT_FALSE(windowButton(window, "pause")->isEnabled());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(message(), SL::tr("Видео сохранено: {0}", name));
    const QStringList shown = history.texts();
    const auto saving = std::find(shown.begin(), shown.end(), SL::tr("Сохранение видео… {0} %", 100));
    EXPECT_NE(saving, shown.end()) << shown.join(u'|').toStdString();
    EXPECT_FALSE(windowButton(window, "pause")->isEnabled());

    // 5 s of stream less the pause (about 2 s); the cut comes at about 1.5 s,
    // the changed picture from there on.
    const QString file = QDir(folder()).filePath(name);
    const double duration = MediaFiles::duration(file, "video");
    EXPECT_NEAR(duration, 5.0 - paused, 0.4) << "paused for " << paused << " s";
    const QImage before = MediaFiles::pictureAt(file, 1.0, dir.filePath(QStringLiteral("before.png")));
    const QImage later = MediaFiles::pictureAt(file, duration - 0.5, dir.filePath(QStringLiteral("after.png")));
    ASSERT_EQ(before.size(), first.size());
    ASSERT_EQ(later.size(), first.size());
    // The top left: red at first, blue in the mirrored picture.
    expectColour(before, QRect(40, 20, 40, 40), QColor(0xd0, 0x30, 0x30));
    expectColour(later, QRect(40, 20, 40, 40), QColor(0x20, 0x40, 0xc0));
    EXPECT_EQ(MediaFiles::decodeErrors(file), QString());
}

// A recording a crash left in the folder becomes an ordinary one at launch,
// and the user is told; a hidden file still being written is left alone.
TEST_F(RecordingFlowTest, ARecordingACrashLeftIsRecoveredAtLaunchAndTheUserIsTold)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    const auto hiddenName = [] {
        return QStringLiteral(".ZQ-MPC-%1.mp4").arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    };
    // Another Vantler, recording into the same folder.
    const QString live = QDir(folder()).filePath(hiddenName());
    ScreenRecorder other(live, 64, 40, 10, false);
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(other.append(picture(64, 40, i), quint64(i) * 100'000));
    // A recording killed after 2.5 s: the file as it was then.
    const QString crashed = QDir(folder()).filePath(hiddenName());
    ASSERT_TRUE(QFile::copy(live, crashed));
    const double length = MediaFiles::duration(crashed, "video");
    ASSERT_GT(length, 1.0);

    play(heldStream(pngOf(picture(64, 40)), {}));
    launch();
    ASSERT_TRUE(runUntil([this] { return !alerts().isEmpty(); }, 20000));
    const QStringList recovered = files(QStringLiteral("MPC-*-recovered.mp4"));
    ASSERT_EQ(recovered.size(), 1) << files().join(u' ').toStdString();
    EXPECT_EQ(alerts(), QStringList{SL::tr("Запись, прерванная сбоем, восстановлена: {0}", recovered.first())});
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^MPC-\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d-[0-9A-F]{6}-recovered\\.mp4$"))
                    .match(recovered.first())
                    .hasMatch())
        << recovered.first().toStdString();
    EXPECT_EQ(files(), (QStringList{QFileInfo(live).fileName(), recovered.first()})) << "the crashed file went";
    const QString file = QDir(folder()).filePath(recovered.first());
    EXPECT_NEAR(MediaFiles::duration(file, "video"), length, 0.001);
    const QStringList boxes = MediaFiles::boxes(file);
    EXPECT_EQ(boxes.count(QStringLiteral("moov")), 1);
    EXPECT_EQ(boxes.count(QStringLiteral("moof")), 0);
    EXPECT_TRUE(other.append(picture(64, 40, 30), 3'000'000)) << "the other recording goes on";
}
