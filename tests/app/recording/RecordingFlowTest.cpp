// The window's snapshot and recording flows, headless: the whole application
// against the scripted ssh, writing real files that are read back with
// ffprobe and ffmpeg.
#include "RecordingWindow.h"

#include "MediaFiles.h"

#include "controllers/ConnectionController.h"
#include "core/PlatformTexts.h"
#include "core/SL.h"
#include "ui/HardwareButton.h"
#include "ui/MainWindow.h"
#include "ui/ViewportStatusLabel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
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

    app->window().snapshotButton()->click();
    app->window().snapshotButton()->click();
    const QStringList saved = files();
    ASSERT_EQ(saved.size(), 2) << saved.join(u' ').toStdString();
    const QRegularExpression name(QStringLiteral("^MPC-\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d-[0-9A-F]{6}\\.png$"));
    for (const QString &file : saved) {
        EXPECT_TRUE(name.match(file).hasMatch()) << file.toStdString();
        EXPECT_EQ(contents(QDir(folder()).filePath(file)), first) << "not the agent's PNG bytes unchanged";
    }
    // The status names the newest; its tooltip is the full path.
    const QFileInfo newest(app->window().messageLabel()->toolTip());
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

    app->window().snapshotButton()->click();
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
    app->window().folderButton()->click();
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
    EXPECT_FALSE(app->window().recordButton()->isEnabled());
    EXPECT_TRUE(app->window().settingsButton()->isEnabled());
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
    EXPECT_EQ(app->window().recordButton()->text(), SL::tr("■  Стоп запись"));
    EXPECT_FALSE(app->window().settingsButton()->isEnabled());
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

// A full disk: a tiny tmpfs over the output folder, in a mount namespace of
// this thread's own, which every thread the application starts afterwards
// shares. The recording stops with the file system's reason, and what was
// written stays in the hidden file.
TEST_F(RecordingFlowTest, AFullDiskStopsTheRecordingWithItsReasonAndKeepsTheHiddenFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a full disk of its own needs root";
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
    ASSERT_TRUE(QDir().mkpath(folder()));
    const QByteArray mountPoint = QFile::encodeName(folder());
    ASSERT_EQ(::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=256k,mode=0700"), 0) << std::strerror(errno);
    struct Unmount
    {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{mountPoint};

    // Pictures of noise: each is a few hundred kilobytes of video.
    QJsonArray after;
    for (int i = 1; i <= 12; ++i) {
        after.append(stdoutBytes(frameRecord(quint64(i), quint64(i) * 100'000, noisePNG(320, 200, quint32(i)))));
        after.append(QJsonObject{{"sleep", 0.05}});
    }
    play(heldStream(noisePNG(320, 200, 0), after));
    launch();
    ASSERT_TRUE(waitLive());
    pressRecord();
    ASSERT_TRUE(flow().recording());
    go();
    ASSERT_TRUE(runUntil([this] { return !alerts().isEmpty(); }, 20000)) << message().toStdString();
    ASSERT_TRUE(waitIdle());

    const QStringList left = files();
    ASSERT_EQ(left.size(), 1) << left.join(u' ').toStdString();
    EXPECT_TRUE(left.first().startsWith(QLatin1String(".ZQ-MPC-"))) << left.first().toStdString();
    const QString kept = QDir(folder()).filePath(left.first());
    const QString reason = kept + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(ENOSPC));
    EXPECT_EQ(alerts(), QStringList{reason});
    EXPECT_EQ(message(), reason);
    EXPECT_GT(QFileInfo(kept).size(), 100'000) << "what was written is kept";
    EXPECT_TRUE(idleButtons());
}
