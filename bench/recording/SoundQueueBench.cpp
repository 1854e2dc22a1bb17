// The sound a stalled writer keeps waiting. The record queue's worker is
// held while 48 kHz stereo sound arrives in 10 ms buffers (posted as fast as
// possible, the stall standing for 1 s to 10 min of sound). Printed for each
// stall: the sound left waiting in the queue and the memory it holds, the
// process's resident memory growth, and, once the writer is let go and the
// file finished, where the file's sound ends against where the posted sound
// ended (the timeline kept, the dropped part silence). The baseline, in the
// same run, is the same stall with every buffer queued as an ordinary call,
// which is how sound was queued before it was bounded.
//
//   bench_sound_queue
#include "core/AppSettings.h"
#include "recording/RecordQueue.h"
#include "recording/ScreenRecorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <future>
#include <malloc.h>

namespace {

constexpr int bufferFrames = 480; // 10 ms at 48 kHz
constexpr double bufferSeconds = bufferFrames / 48000.0;

long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

double soundSeconds(const QString &file)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                            QStringLiteral("a"), QStringLiteral("-show_entries"),
                                            QStringLiteral("stream=duration"), QStringLiteral("-of"),
                                            QStringLiteral("csv=p=0"), file});
    probe.waitForFinished(60000);
    return probe.readAllStandardOutput().trimmed().toDouble();
}

struct Outcome
{
    double queuedSeconds = 0;
    double mostQueuedSeconds = 0;
    double droppedSeconds = 0;
    long residentGrowthKB = 0;
    double fileSoundSeconds = 0;
};

Outcome stall(const QString &file, double seconds, bool bounded, const QByteArray &buffer)
{
    Outcome outcome;
    auto recorder = std::make_shared<ScreenRecorder>(file, 64, 40, 10, true, [] { return 1000.0; });
    QImage picture(64, 40, QImage::Format_RGB32);
    picture.fill(Qt::darkBlue);
    {
        RecordQueue queue;
        queue.post([recorder, picture] { recorder->append(picture, 0); });
        queue.drain();
        malloc_trim(0);
        const long before = residentKilobytes();
        std::promise<void> release;
        queue.post([held = release.get_future().share()] { held.wait(); });
        const qint64 buffers = qint64(std::llround(seconds / bufferSeconds));
        for (qint64 i = 0; i < buffers; ++i) {
            // Each buffer is its own copy, as each capture delivers new bytes.
            QByteArray copy(buffer.constData(), buffer.size());
            auto task = [recorder, copy, at = 1000.0 + double(i) * bufferSeconds] {
                recorder->appendAudio(copy, 48000, at);
            };
            if (bounded)
                queue.postSound(task, bufferSeconds);
            else
                queue.post(task);
        }
        outcome.residentGrowthKB = residentKilobytes() - before;
        outcome.queuedSeconds = bounded ? queue.queuedSound() : seconds;
        outcome.mostQueuedSeconds = bounded ? queue.mostQueuedSound() : seconds;
        outcome.droppedSeconds = queue.droppedSound();
        release.set_value();
        queue.post([recorder] { recorder->finish({}); });
        queue.drain();
    }
    recorder.reset();
    outcome.fileSoundSeconds = soundSeconds(file);
    QFile::remove(file);
    return outcome;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir config, output;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QCoreApplication application(argc, argv);
    AppSettings::configure();
    QByteArray buffer(bufferFrames * 8, Qt::Uninitialized);
    auto *samples = reinterpret_cast<float *>(buffer.data());
    for (int i = 0; i < bufferFrames; ++i)
        samples[2 * i] = samples[2 * i + 1] = float(0.3 * std::sin(2 * M_PI * 1000 * i / 48000));

    std::printf("writer stalled while sound arrives in 10 ms buffers of 48 kHz stereo float (%.0f kB/s)\n",
                48000 * 8 / 1000.0);
    std::printf("%10s %12s %14s %14s %12s %14s %12s\n", "stall s", "queue", "waiting s", "waiting kB", "dropped s",
                "RSS growth kB", "file sound s");
    const QString file = QDir(output.path()).filePath(QStringLiteral("stalled.mp4"));
    for (const double seconds : {1.0, 10.0, 60.0, 600.0}) {
        const Outcome bounded = stall(file, seconds, true, buffer);
        const Outcome unbounded = stall(file, seconds, false, buffer);
        for (const auto &[name, o] : {std::pair{"bounded", bounded}, std::pair{"unbounded", unbounded}})
            std::printf("%10.0f %12s %14.3f %14.1f %12.2f %14ld %12.2f\n", seconds, name, o.mostQueuedSeconds,
                        o.mostQueuedSeconds * 48000 * 8 / 1000.0, o.droppedSeconds, o.residentGrowthKB,
                        o.fileSoundSeconds);
        std::printf("%10.0f %12s %14.4f %14s %12s %14.4f\n", seconds, "ratio", bounded.mostQueuedSeconds / seconds, "",
                    "", unbounded.residentGrowthKB > 0 ? double(bounded.residentGrowthKB) / unbounded.residentGrowthKB
                                                       : 0.0);
        std::fflush(stdout);
    }
    return 0;
}
