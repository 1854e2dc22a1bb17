// What one picture costs the MP4 writer at 1280×800 (the instrument's
// screen), against the 66.7 ms a picture may take at 15 pictures a second
// and against copying the picture's bytes once; the same for a heartbeat
// (the last picture again) and a 20 ms sound buffer. The process runs on one
// core, as the record queue would when the other core decodes the stream.
// Several x264 presets are measured so the choice stays visible.
#include "RatioReporter.h"
#include "core/AppSettings.h"
#include "recording/ScreenRecorder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sched.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int width = 1280, height = 800, fps = 15;
constexpr quint64 frameMicroseconds = 1'000'000 / fps;

QTemporaryDir *outputFolder;

// Like the instrument's screen: a dark page with header and footer bars,
// rows of small anti-aliased glyphs, program artwork, sixteen pads of which
// a few light up in turn, a waveform and a playhead that moves each picture.
QImage picture(int frame)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x14, 0x16, 0x1a));
    QPainter painter(&image);
    painter.fillRect(0, 0, width, 56, QColor(0x24, 0x27, 0x2e));
    painter.fillRect(0, height - 56, width, 56, QColor(0x24, 0x27, 0x2e));
    QRandomGenerator random(12345);
    const auto text = [&](int x0, int y0, int characters) {
        for (int c = 0; c < characters; ++c)
            for (int gy = 0; gy < 11; ++gy)
                for (int gx = 0; gx < 6; ++gx) {
                    const int v = random.bounded(4) == 0   ? 0xd8
                                  : random.bounded(3) == 0 ? 0x60 + random.bounded(0x40)
                                                           : 0;
                    if (v)
                        image.setPixel(x0 + c * 7 + gx, y0 + gy, qRgb(v, v, v));
                }
    };
    text(16, 20, 60);
    for (int line = 0; line < 12; ++line)
        text(700, 520 + line * 16, 70 - line * 3);
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 180; ++x) {
            const double v = std::sin(x * 0.05 + y * 0.03) + std::cos(y * 0.07 - x * 0.02);
            image.setPixel(1060 + x, 90 + y, qRgb(int(128 + 60 * v), int(100 + 50 * std::sin(v)), int(90 + 40 * v)));
        }
    const QColor colours[] = {QColor(0xe5484d), QColor(0xf5a524), QColor(0x46a758),
                              QColor(0x3e63dd), QColor(0x8e4ec6), QColor(0x12a594)};
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            const int x = 40 + col * 150, y = 90 + row * 150;
            const bool lit = (row * 4 + col + frame) % 7 == 0;
            painter.fillRect(x, y, 136, 136, lit ? QColor(Qt::white) : colours[(row + col) % 6]);
            for (int t = 0; t < 10; ++t)
                painter.fillRect(x + 8 + t * 7, y + 112, 5, 10, QColor(0x101114));
        }
    for (int x = 700; x < 1260; ++x) {
        const int v = int(std::abs(std::sin(x * 0.07) * std::sin(x * 0.011 + frame * 0.1) * 90));
        painter.fillRect(x, 400 - v, 1, 2 * v + 1, QColor(0x5eb1ef));
    }
    painter.fillRect(700 + (frame * 23) % 560, 300, 2, 200, Qt::white);
    return image;
}

const std::vector<QImage> &pictures()
{
    static const std::vector<QImage> all = [] {
        std::vector<QImage> out;
        for (int frame = 0; frame < 30; ++frame)
            out.push_back(picture(frame));
        return out;
    }();
    return all;
}

struct Encoding
{
    const char *name;
    ScreenRecorder::VideoEncoding settings;
};

const Encoding encodings[] = {
    {"ultrafast/zerolatency", {"ultrafast", "zerolatency", 1}},
    {"superfast/zerolatency", {"superfast", "zerolatency", 1}},
    {"veryfast/zerolatency (used)", ScreenRecorder::VideoEncoding()},
    {"faster/zerolatency", {"faster", "zerolatency", 1}},
    {"veryfast (lookahead)", {"veryfast", "", 1}},
};

QString newFile()
{
    static int count = 0;
    return outputFolder->filePath(QStringLiteral("bench-%1.mp4").arg(++count));
}

void finishAndCount(benchmark::State &state, ScreenRecorder &recorder, const QString &file, qint64 frames)
{
    recorder.finish({});
    const double seconds = double(frames) / fps;
    state.counters["Mbit/s"] = seconds > 0 ? double(QFileInfo(file).size()) * 8 / seconds / 1e6 : 0;
    QFile::remove(file);
}

// A changed picture every time, as while the screen moves.
void BM_Picture(benchmark::State &state)
{
    const Encoding &encoding = encodings[state.range(0)];
    state.SetLabel(encoding.name);
    const QString file = newFile();
    ScreenRecorder recorder(file, width, height, fps, false, ScreenRecorder::defaultClock(), encoding.settings);
    qint64 frame = 0;
    for (auto _ : state) {
        if (!recorder.append(pictures()[size_t(frame % 30)], quint64(frame) * frameMicroseconds))
            state.SkipWithError("picture skipped");
        ++frame;
    }
    finishAndCount(state, recorder, file, frame);
}

// The same picture again, as heartbeats of a still screen hand it in.
void BM_Heartbeat(benchmark::State &state)
{
    const QString file = newFile();
    ScreenRecorder recorder(file, width, height, fps, false);
    qint64 frame = 0;
    for (auto _ : state) {
        if (!recorder.append(pictures()[0], quint64(frame) * frameMicroseconds))
            state.SkipWithError("picture skipped");
        ++frame;
    }
    finishAndCount(state, recorder, file, frame);
}

// 20 ms of 48 kHz stereo sound.
void BM_Sound(benchmark::State &state)
{
    double now = 1000;
    const QString file = newFile();
    ScreenRecorder recorder(file, width, height, fps, true, [&now] { return now; });
    recorder.append(pictures()[0], 0);
    QByteArray buffer(960 * 8, Qt::Uninitialized);
    float *samples = reinterpret_cast<float *>(buffer.data());
    for (int i = 0; i < 960; ++i)
        samples[2 * i] = samples[2 * i + 1] = float(0.3 * std::sin(i * 2 * M_PI / 48));
    double at = now;
    for (auto _ : state) {
        if (!recorder.appendAudio(buffer, 48000, at))
            state.SkipWithError("sound skipped");
        at += 0.02;
    }
    recorder.finish({});
    QFile::remove(file);
}

void BM_MemcpyPicture(benchmark::State &state)
{
    const QImage &source = pictures()[0];
    std::vector<uchar> target(size_t(source.sizeInBytes()));
    for (auto _ : state) {
        std::memcpy(target.data(), source.constBits(), target.size());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_Picture)
    ->DenseRange(0, std::size(encodings) - 1)
    ->MinTime(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Heartbeat)->MinTime(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sound)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyPicture)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Runs the whole program on the first core it may use.
int pinToOneCore()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
        }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    const int core = pinToOneCore();
    QTemporaryDir config, output;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QCoreApplication application(argc, argv);
    AppSettings::configure();
    outputFolder = &output;
    pictures();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%dx%d pictures at %d per second, on core %d%s\n", width, height, fps, core,
                core < 0 ? " (could not pin: all cores)" : "");
    const double interval = 1e9 / fps;
    const auto memcpyTime = reporter.time("BM_MemcpyPicture/real_time");
    const auto line = [&](const std::string &label, const std::string &name) {
        if (const auto t = reporter.time(name))
            std::printf("%-46s %6.2f ms  %5.3f of the frame interval  %6.1fx memcpy of the picture\n", label.c_str(),
                        *t / 1e6, *t / interval, memcpyTime ? *t / *memcpyTime : 0.0);
    };
    for (size_t i = 0; i < std::size(encodings); ++i)
        line(std::string("changed picture, ") + encodings[i].name,
             "BM_Picture/" + std::to_string(i) + "/min_time:3.000/real_time");
    line("heartbeat (same picture)", "BM_Heartbeat/min_time:2.000/real_time");
    if (const auto sound = reporter.time("BM_Sound/real_time"))
        std::printf("%-46s %6.3f ms  %5.3f of the 20 ms it holds\n", "sound buffer, 20 ms", *sound / 1e6,
                    *sound / 20e6);
    // Every picture a changed one, the worst case for the writer.
    std::printf("\nEncoding speed on one core, every picture changed, against real time at %d pictures a second:\n",
                fps);
    for (size_t i = 0; i < std::size(encodings); ++i)
        if (const auto t = reporter.time("BM_Picture/" + std::to_string(i) + "/min_time:3.000/real_time"))
            std::printf("%-46s %6.1f pictures/s  %5.1fx real time\n", encodings[i].name, 1e9 / *t,
                        1e9 / *t / fps);
    benchmark::Shutdown();
    return 0;
}
