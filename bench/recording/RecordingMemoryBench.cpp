// Whether a long recording's memory stays flat: 10 minutes (or the minutes
// given) of 1280×800 pictures at 15 a second, mostly still with a changed
// picture every third, and 48 kHz stereo sound in 20 ms buffers, through the
// record queue into the MP4 writer as fast as it takes them (each picture
// waits for the queue to drain, so none is dropped). The process's resident
// memory is sampled after the first minute of recording time (the
// baseline: encoder and muxer warmed up) and after every further minute.
//
//   bench_recording_memory [minutes]
#include "core/AppSettings.h"
#include "recording/RecordQueue.h"
#include "recording/ScreenRecorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int width = 1280, height = 800, fps = 15;
constexpr double soundBuffer = 0.02; // seconds
constexpr double hostStart = 1000.0; // the recorder's sound clock at its start

// Kilobytes of a /proc/self/status field (VmRSS, VmHWM).
long statusKilobytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

QImage picture(int variant)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x14, 0x16, 0x1a));
    QPainter painter(&image);
    painter.fillRect(0, 0, width, 56, QColor(0x24, 0x27, 0x2e));
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            painter.fillRect(40 + col * 150, 90 + row * 150, 136, 136,
                             (row * 4 + col + variant) % 7 == 0 ? QColor(Qt::white) : QColor(0x3e, 0x63, 0xdd));
    for (int x = 700; x < 1260; ++x) {
        const int v = int(std::abs(std::sin(x * 0.07) * std::sin(x * 0.011 + variant * 0.1) * 90));
        painter.fillRect(x, 400 - v, 1, 2 * v + 1, QColor(0x5e, 0xb1, 0xef));
    }
    painter.fillRect(700 + (variant * 23) % 560, 300, 2, 200, Qt::white);
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir config, output;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QCoreApplication application(argc, argv);
    AppSettings::configure();
    int minutes = 10;
    for (const QString &argument : application.arguments().mid(1))
        if (argument.toInt() > 0)
            minutes = argument.toInt();

    std::vector<QImage> pictures;
    for (int variant = 0; variant < 8; ++variant)
        pictures.push_back(picture(variant));
    QByteArray sound(int(48000 * soundBuffer) * 8, Qt::Uninitialized);
    auto *samples = reinterpret_cast<float *>(sound.data());
    for (int i = 0; i < sound.size() / 8; ++i)
        samples[2 * i] = samples[2 * i + 1] = float(0.3 * std::sin(2 * M_PI * 440 * i / 48000));

    const QString file = output.filePath(QStringLiteral("long.mp4"));
    auto recorder = std::make_shared<ScreenRecorder>(file, width, height, fps, true, [] { return hostStart; });
    RecordQueue queue;
    bool failed = false;
    const auto guarded = [&failed](auto call) {
        return [call, &failed] {
            try {
                call();
            } catch (const ScreenError &error) {
                std::fprintf(stderr, "%s\n", error.what());
                failed = true;
            }
        };
    };

    const long before = statusKilobytes("VmRSS");
    std::printf("%d minutes of %dx%d at %d pictures a second with sound, as fast as the writer takes them\n",
                minutes, width, height, fps);
    std::printf("RSS with the writer open, before the first picture: %.1f MB\n", before / 1024.0);
    std::printf("%8s %10s %12s %10s\n", "minute", "RSS (MB)", "file (MB)", "seconds");
    QElapsedTimer clock;
    clock.start();
    const qint64 total = qint64(minutes) * 60 * fps;
    double soundTime = 0;
    long baseline = -1;
    std::vector<long> samplesKB;
    for (qint64 frame = 0; frame < total && !failed; ++frame) {
        const double time = double(frame) / fps;
        // The sound up to this picture's time.
        while (soundTime < time + 1.0 / fps) {
            queue.post(guarded([recorder, sound, at = hostStart + soundTime] { recorder->appendAudio(sound, 48000, at); }));
            soundTime += soundBuffer;
        }
        const QImage &shown = pictures[size_t(frame / 3 % qint64(pictures.size()))];
        queue.postPicture(guarded([recorder, shown, micros = quint64(frame) * 1'000'000 / fps] {
            recorder->append(shown, micros);
        }));
        queue.drain();
        if ((frame + 1) % (60 * fps) == 0) {
            const long rss = statusKilobytes("VmRSS");
            if (baseline < 0)
                baseline = rss;
            samplesKB.push_back(rss);
            std::printf("%8lld %10.1f %12.1f %10.1f\n", (long long)((frame + 1) / (60 * fps)), rss / 1024.0,
                        QFileInfo(file).size() / 1048576.0, clock.elapsed() / 1000.0);
            std::fflush(stdout);
        }
    }
    queue.post([recorder, &failed] {
        recorder->finish([&failed](const std::optional<ScreenError> &error) {
            if (error) {
                std::fprintf(stderr, "%s\n", error->what());
                failed = true;
            }
        });
    });
    queue.drain();
    if (failed)
        return 1;
    const long end = samplesKB.empty() ? -1 : samplesKB.back();
    // The kernel updates VmHWM lazily; a sample taken above it is the better peak.
    long peak = statusKilobytes("VmHWM");
    for (const long sample : samplesKB)
        peak = std::max(peak, sample);
    std::printf("RSS after minute 1 (baseline) %.1f MB, after minute %d %.1f MB: %.3f of the baseline, "
                "%+.2f MB per further minute; peak %.1f MB\n",
                baseline / 1024.0, minutes, end / 1024.0, double(end) / double(baseline),
                minutes > 1 ? (end - baseline) / 1024.0 / (minutes - 1) : 0.0, peak / 1024.0);
    std::printf("file %.1f MB, written %.1fx faster than real time; pictures dropped by the queue: %d\n",
                QFileInfo(file).size() / 1048576.0, minutes * 60.0 / (clock.elapsed() / 1000.0),
                queue.droppedPictures());
    return 0;
}
