// Recordings a crash left behind, and the sound a stalled writer keeps
// waiting: files written for real and read back with FFmpeg's tools.
#include "MediaFiles.h"
#include "recording/RecordQueue.h"
#include "recording/RecordingRecovery.h"
#include "recording/ScreenRecorder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>

namespace {

QImage picture(int variant)
{
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(QColor(0x20, 0x40, 0xc0));
    QPainter(&image).fillRect(QRect((variant * 8) % 300, 20, 20, 160), QColor(0xd0, 0x30, 0x30));
    return image;
}

// Interleaved stereo float32: a 1 kHz sine on both sides.
QByteArray tone(qint64 firstFrame, int frames)
{
    QByteArray bytes(frames * 8, Qt::Uninitialized);
    auto *out = reinterpret_cast<float *>(bytes.data());
    for (int i = 0; i < frames; ++i)
        out[2 * i] = out[2 * i + 1] = 0.5f * float(std::sin(2 * M_PI * 1000 * double(firstFrame + i) / 48000));
    return bytes;
}

double rms(const std::vector<float> &stereo, double from, double to)
{
    const size_t begin = size_t(from * 48000), end = std::min(size_t(to * 48000), stereo.size() / 2);
    double sum = 0;
    for (size_t i = begin; i < end; ++i)
        sum += double(stereo[2 * i]) * stereo[2 * i];
    return end > begin ? std::sqrt(sum / double(end - begin)) : -1;
}

QString hiddenName(const QUuid &id)
{
    return QStringLiteral(".ZQ-MPC-%1.mp4").arg(id.toString(QUuid::WithoutBraces).toUpper());
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// Left behind: a recording killed 4 s in (as the system had it then), one
// cut off in the middle of a fragment, one killed before its first fragment
// (empty), and bytes that are no MP4 at all. Beside them a recording still
// being written, and files that only look alike. The first two become
// ordinary recordings named after their start and UUID; everything else
// stays as it was, and a second look finds nothing more to do.
TEST(RecordingRecovery, TurnsWhatACrashLeftIntoOrdinaryRecordingsAndLeavesTheRest)
{
    QTemporaryDir scratch, out;
    const QDir folder(out.path());
    const QString live = folder.filePath(hiddenName(QUuid::createUuid()));
    const QDateTime started = QDateTime::currentDateTime();
    ScreenRecorder recorder(live, 320, 200, 10, true, [] { return 100.0; });
    qint64 soundAt = 0;
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(recorder.append(picture(i), quint64(i) * 100'000));
        for (; soundAt < (i + 1) * 4800; soundAt += 960)
            ASSERT_TRUE(recorder.appendAudio(tone(soundAt, 960), 48000, 100.0 + double(soundAt) / 48000));
    }
    const QByteArray crashed = contents(live);
    const double crashedSeconds = MediaFiles::duration(live, "video");
    ASSERT_GT(crashedSeconds, 2.0);

    const QUuid whole = QUuid::createUuid(), cut = QUuid::createUuid();
    write(folder.filePath(hiddenName(whole)), crashed);
    // Into the middle of the last fragment's media.
    write(folder.filePath(hiddenName(cut)), crashed.left(crashed.size() - 3000));
    struct Kept
    {
        QString name;
        QByteArray bytes;
    };
    QByteArray noise(20000, Qt::Uninitialized);
    QRandomGenerator(3).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    const std::vector<Kept> kept{{hiddenName(QUuid::createUuid()), QByteArray()},
                                 {hiddenName(QUuid::createUuid()), noise},
                                 {QStringLiteral(".ZQ-MPC-unfinished.mp4"), crashed},
                                 {QStringLiteral("MPC-2024-01-01_10-00-00-ABCDEF.mp4"), crashed},
                                 {hiddenName(QUuid::createUuid()) + QStringLiteral(".finishing"), crashed}};
    // Half a rewrite from an earlier try, which the recovery writes anew.
    write(folder.filePath(hiddenName(whole) + QStringLiteral(".finishing")), QByteArray("half"));
    for (const Kept &file : kept)
        write(folder.filePath(file.name), file.bytes);
    const qint64 liveSize = QFileInfo(live).size();

    const RecordingRecovery::Report report = RecordingRecovery::recover(folder.path());
    EXPECT_TRUE(report.failed.isEmpty()) << report.failed.value(0).hidden.toStdString() << ": "
                                         << report.failed.value(0).reason.toStdString();
    ASSERT_EQ(report.recovered.size(), 2);
    for (const RecordingRecovery::Recovered &recovered : report.recovered) {
        SCOPED_TRACE(recovered.hidden.toStdString());
        const QUuid id = recovered.hidden.contains(whole.toString(QUuid::WithoutBraces).toUpper()) ? whole : cut;
        EXPECT_FALSE(QFileInfo::exists(recovered.hidden)) << "the hidden file stayed";
        EXPECT_EQ(QFileInfo(recovered.path).path(), folder.path());
        // Named after when it began (as the file says) and its UUID.
        const QString name = QFileInfo(recovered.path).fileName();
        const QString tag = id.toString(QUuid::WithoutBraces).left(6).toUpper();
        bool near = false;
        for (int second = -2; second <= 2 && !near; ++second)
            near = name == RecordingRecovery::recoveredName(
                               started.addSecs(second).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")), tag);
        EXPECT_TRUE(near) << name.toStdString();
        const QStringList boxes = MediaFiles::boxes(recovered.path);
        EXPECT_EQ(boxes.count(QStringLiteral("moov")), 1) << boxes.join(u' ').toStdString();
        EXPECT_EQ(boxes.count(QStringLiteral("moof")), 0) << boxes.join(u' ').toStdString();
        EXPECT_EQ(MediaFiles::decodeErrors(recovered.path), QString());
        const double video = MediaFiles::duration(recovered.path, "video");
        EXPECT_NEAR(video, crashedSeconds, id == whole ? 0.001 : 0.5);
        EXPECT_NEAR(recovered.seconds, std::max(video, MediaFiles::duration(recovered.path, "audio")), 0.05);
        EXPECT_NEAR(MediaFiles::duration(recovered.path, "audio"), video, 0.2);
    }
    for (const Kept &file : kept)
        EXPECT_EQ(contents(folder.filePath(file.name)), file.bytes) << file.name.toStdString();
    EXPECT_EQ(QFileInfo(live).size(), liveSize) << "the recording being written was touched";
    EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden).size(), int(kept.size()) + 1 + 2);

    const RecordingRecovery::Report again = RecordingRecovery::recover(folder.path());
    EXPECT_TRUE(again.recovered.isEmpty() && again.failed.isEmpty());

    // Finished, but a crash came before it got its final name: that one is
    // recovered too, whole.
    recorder.finish({});
    const RecordingRecovery::Report finished = RecordingRecovery::recover(folder.path());
    ASSERT_EQ(finished.recovered.size(), 1);
    EXPECT_EQ(finished.recovered.first().hidden, live);
    EXPECT_NEAR(MediaFiles::duration(finished.recovered.first().path, "video"), 4.0, 0.001);
}

// With the writer stalled, at most half a second of sound waits: the oldest
// goes first. What reaches the file keeps its place on the timeline (what
// was dropped is silence where it was) and ends with the pictures.
TEST(RecordQueue, WithTheWriterStalledTheWaitingSoundStaysBoundedAndKeepsItsPlace)
{
    QTemporaryDir out;
    const QString file = QDir(out.path()).filePath(QStringLiteral("stalled.mp4"));
    auto recorder = std::make_shared<ScreenRecorder>(file, 320, 200, 10, true, [] { return 100.0; });
    RecordQueue queue;
    queue.post([recorder] { recorder->append(picture(0), 0); });
    std::promise<void> release;
    queue.post([stalled = release.get_future().share()] { stalled.wait(); });

    // 3 s of sound in 10 ms buffers and a picture every 100 ms, all while stalled.
    double most = 0;
    const auto feed = [&](int from, int to, bool keepUp) {
        for (int i = from; i < to; ++i) {
            const qint64 at = qint64(i) * 480;
            queue.postSound([recorder, at] { recorder->appendAudio(tone(at, 480), 48000, 100.0 + double(at) / 48000); },
                            0.01);
            if (i % 10 == 0)
                queue.postPicture([recorder, i] { recorder->append(picture(i / 10), quint64(i) * 10'000); });
            most = std::max(most, queue.queuedSound());
            if (keepUp)
                queue.drain();
        }
    };
    feed(1, 300, false);
    EXPECT_LE(most, RecordQueue::soundLimit + 1e-9);
    EXPECT_NEAR(queue.queuedSound(), RecordQueue::soundLimit, 0.011);
    EXPECT_NEAR(queue.droppedSound(), 2.99 - RecordQueue::soundLimit, 0.011);
    EXPECT_NEAR(queue.mostQueuedSound(), RecordQueue::soundLimit, 0.011);
    EXPECT_GT(queue.droppedPictures(), 20);

    // The writer comes back and catches up; one more second, then the end.
    release.set_value();
    queue.drain();
    feed(300, 400, true);
    recorder->finish({});
    recorder.reset();

    const std::vector<float> sound = MediaFiles::sound(file);
    EXPECT_NEAR(double(sound.size() / 2) / 48000, 4.0, 0.03);
    EXPECT_NEAR(MediaFiles::duration(file, "video"), 4.0, 0.03) << "pictures and sound end together";
    // Silence where the dropped sound was, the tone from where the kept sound was stamped.
    EXPECT_LT(rms(sound, 0.05, 2.49), 0.01);
    EXPECT_NEAR(rms(sound, 2.52, 3.95), 0.5 / std::sqrt(2.0), 0.03);
    size_t first = 0;
    while (first < sound.size() / 2 && std::abs(sound[2 * first]) < 0.25)
        ++first;
    EXPECT_NEAR(double(first) / 48000, 2.5, 0.001);
}
