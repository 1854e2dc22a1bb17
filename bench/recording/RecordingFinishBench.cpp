// What finishing a recording costs: while recording the file is fragmented;
// finish() writes the last fragment and rewrites the file as an ordinary
// MP4 (one index, no fragments) beside it, pushes it onto the disk and puts
// it in place. Measured per minute of recording for two kinds of content,
// against copying the same file and pushing the copy onto the disk (what
// any rewrite of the file must at least cost) and against the recording's
// own length. The files go to a folder on the disk the benchmark runs from
// (or the one given), not to a memory file system.
//
//   bench_recording_finish [--folder DIR] [MINUTES...]   (default: 1 3)
#include "core/AppSettings.h"
#include "recording/ScreenRecorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int fps = 15;
constexpr double soundBuffer = 0.02;

// The instrument's screen, mostly still: a new picture every third one.
QImage screen(int variant)
{
    QImage image(1280, 800, QImage::Format_RGB32);
    image.fill(QColor(0x14, 0x16, 0x1a));
    QPainter painter(&image);
    painter.fillRect(0, 0, 1280, 56, QColor(0x24, 0x27, 0x2e));
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            painter.fillRect(40 + col * 150, 90 + row * 150, 136, 136,
                             (row * 4 + col + variant) % 7 == 0 ? QColor(Qt::white) : QColor(0x3e, 0x63, 0xdd));
    painter.fillRect(700 + (variant * 23) % 560, 300, 2, 200, Qt::white);
    return image;
}

// Noise: more than the 8 Mbit/s the encoder holds to, so the file grows as
// fast as it ever does (about 60 MB a minute).
QImage noise(int seed)
{
    QImage image(640, 400, QImage::Format_RGB32);
    QRandomGenerator random{quint32(seed)};
    for (int y = 0; y < image.height(); ++y)
        random.fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), image.width());
    return image;
}

struct Content
{
    const char *name;
    int width, height;
    std::vector<QImage> pictures;
    int repeat; // each picture is handed in this many times in a row
};

double copySeconds(const QString &from, const QString &to)
{
    QElapsedTimer clock;
    clock.start();
    QFile::remove(to);
    if (!QFile::copy(from, to))
        return -1;
    const int fd = ::open(QFile::encodeName(to).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fdatasync(fd);
        ::close(fd);
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    QFile::remove(to);
    return seconds;
}

const char *fileSystem(const QString &folder)
{
    struct statfs info{};
    if (::statfs(QFile::encodeName(folder).constData(), &info) != 0)
        return "?";
    switch (info.f_type) {
    case 0x01021994: return "tmpfs";
    case 0xEF53: return "ext4";
    case 0x9123683E: return "btrfs";
    case 0x58465342: return "xfs";
    case 0x794c7630: return "overlayfs";
    default: return "other";
    }
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QCoreApplication application(argc, argv);
    AppSettings::configure();
    QString base = QDir::currentPath();
    std::vector<int> minutes;
    const QStringList arguments = application.arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--folder") && i + 1 < arguments.size())
            base = arguments[++i];
        else if (arguments[i].toInt() > 0)
            minutes.push_back(arguments[i].toInt());
    }
    if (minutes.empty())
        minutes = {1, 3};
    QTemporaryDir output(QDir(base).filePath(QStringLiteral("bench-finish-XXXXXX")));
    if (!output.isValid()) {
        std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(base));
        return 1;
    }
    std::printf("files in %s (%s)\n", qPrintable(output.path()), fileSystem(output.path()));

    std::vector<Content> contents;
    {
        Content still{"screen 1280x800, 15 pictures/s, new every 3rd, with sound", 1280, 800, {}, 3};
        for (int v = 0; v < 8; ++v)
            still.pictures.push_back(screen(v));
        Content busy{"noise 640x400, 15 pictures/s (8 Mbit/s), with sound", 640, 400, {}, 1};
        for (int v = 0; v < 16; ++v)
            busy.pictures.push_back(noise(v));
        contents.push_back(std::move(still));
        contents.push_back(std::move(busy));
    }
    QByteArray sound(int(48000 * soundBuffer) * 8, Qt::Uninitialized);
    auto *samples = reinterpret_cast<float *>(sound.data());
    for (int i = 0; i < sound.size() / 8; ++i)
        samples[2 * i] = samples[2 * i + 1] = float(0.3 * std::sin(2 * M_PI * 440 * i / 48000));

    std::printf("%-58s %4s %9s %9s %10s %10s %8s %12s\n", "content", "min", "file MB", "write s", "finish s",
                "copy s", "finish/", "finish s per");
    std::printf("%-58s %4s %9s %9s %10s %10s %8s %12s\n", "", "", "", "", "", "", "copy", "rec. minute");
    for (const Content &content : contents)
        for (const int length : minutes) {
            const QString file = QDir(output.path()).filePath(QStringLiteral("take.mp4"));
            QFile::remove(file);
            double finishSeconds = -1;
            qint64 bytes = 0;
            QElapsedTimer writing;
            writing.start();
            {
                ScreenRecorder recorder(file, content.width, content.height, fps, true, [] { return 1000.0; });
                const qint64 pictures = qint64(length) * 60 * fps;
                double soundTime = 0;
                for (qint64 frame = 0; frame < pictures; ++frame) {
                    const double time = double(frame) / fps;
                    for (; soundTime < time + 1.0 / fps; soundTime += soundBuffer)
                        recorder.appendAudio(sound, 48000, 1000.0 + soundTime);
                    const QImage &shown =
                        content.pictures[size_t(frame / content.repeat) % content.pictures.size()];
                    recorder.append(shown, quint64(frame) * 1'000'000 / fps);
                }
                bytes = QFileInfo(file).size();
                const double written = double(writing.nsecsElapsed()) / 1e9;
                QElapsedTimer finishing;
                finishing.start();
                bool failed = false;
                recorder.finish([&](const std::optional<ScreenError> &error) {
                    finishSeconds = double(finishing.nsecsElapsed()) / 1e9;
                    if (error) {
                        std::fprintf(stderr, "%s\n", error->what());
                        failed = true;
                    }
                });
                if (failed)
                    return 1;
                const double copy = copySeconds(file, file + QStringLiteral(".copy"));
                std::printf("%-58s %4d %9.1f %9.1f %10.3f %10.3f %8.2f %12.3f\n", content.name, length,
                            double(bytes) / 1e6, written, finishSeconds, copy, finishSeconds / copy,
                            finishSeconds / length);
                std::fflush(stdout);
            }
        }
    std::printf("finish s per recorded minute against the minute itself: see the last column / 60 s\n");
    return 0;
}
