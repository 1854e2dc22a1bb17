// The frame decoder on a recorded-like stream against memcpy of the same
// bytes, and the cost of one tr() call with arguments against plain
// QString::arg. Prints each pair's ratio after the figures.
#include "RatioReporter.h"
#include "png_writer.h"
#include "core/AppSettings.h"
#include "core/SL.h"
#include "stream/FrameDecoder.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int width = 1280, height = 800;

void fill(std::vector<uint8_t> &rgb, int x0, int y0, int w, int h, uint32_t colour)
{
    for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y)
        for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x) {
            uint8_t *p = &rgb[size_t(y * width + x) * 3];
            p[0] = uint8_t(colour >> 16), p[1] = uint8_t(colour >> 8), p[2] = uint8_t(colour);
        }
}

// Something like the instrument's screen: dark panels, a header with text,
// a grid of coloured pads with labels, a track of waveform and a playhead
// that moves from frame to frame.
std::vector<uint8_t> picture(int frame)
{
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) // a soft vertical gradient behind everything
        fill(rgb, 0, y, width, 1, 0x101215 + 0x010101 * uint32_t(y * 12 / height));
    fill(rgb, 0, 0, width, 56, 0x24272e);
    uint32_t seed = 12345;
    const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    // Lines of small anti-aliased "text": glyph cells with grey edges.
    const auto text = [&](int x0, int y0, int characters) {
        for (int c = 0; c < characters; ++c)
            for (int gy = 0; gy < 11; ++gy)
                for (int gx = 0; gx < 6; ++gx) {
                    const uint32_t v = next() % 4 == 0 ? 0xd8 : next() % 3 == 0 ? 0x60 + next() % 0x40 : 0;
                    if (v)
                        fill(rgb, x0 + c * 7 + gx, y0 + gy, 1, 1, v * 0x010101);
                }
    };
    text(16, 20, 60);
    for (int line = 0; line < 12; ++line)
        text(700, 520 + line * 16, 70 - line * 3);
    // Artwork of the selected program: smooth, photo-like colour.
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 180; ++x) {
            const double v = std::sin(x * 0.05 + y * 0.03) + std::cos(y * 0.07 - x * 0.02) + (next() % 16) / 40.0;
            fill(rgb, 1060 + x, 90 + y, 1, 1,
                 uint32_t(128 + 60 * v) << 16 | uint32_t(100 + 50 * std::sin(v)) << 8 | uint32_t(90 + 40 * v));
        }
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            const uint32_t colours[] = {0xe5484d, 0xf5a524, 0x46a758, 0x3e63dd, 0x8e4ec6, 0x12a594};
            const int x = 40 + col * 150, y = 90 + row * 150;
            const bool lit = (row * 4 + col + frame) % 7 == 0;
            fill(rgb, x, y, 136, 136, lit ? 0xffffff : colours[(row + col) % 6]);
            for (int t = 0; t < 10; ++t)
                fill(rgb, x + 8 + t * 7, y + 112, 5, 10, 0x101114);
        }
    for (int x = 700; x < 1260; ++x) { // waveform
        const double v = std::sin(x * 0.07) * std::sin(x * 0.011 + frame * 0.1) * 90;
        fill(rgb, x, 400 - int(std::abs(v)), 1, 2 * int(std::abs(v)) + 1, 0x5eb1ef);
    }
    fill(rgb, 700 + (frame * 23) % 560, 300, 2, 200, 0xffffff); // playhead
    fill(rgb, 0, 744, width, 56, 0x24272e);
    return rgb;
}

// 30 changed pictures, each followed by three heartbeats, as the agent
// writes them at a steady frame rate.
const QByteArray &recordedStream()
{
    static const QByteArray stream = [] {
        QByteArray out = "VANTLER 1\n";
        quint64 sequence = 0, microseconds = 0;
        for (int frame = 0; frame < 30; ++frame) {
            size_t length = 0;
            uint8_t *png = png_encode(picture(frame).data(), width, height, 1, &length);
            if (!png) {
                std::fprintf(stderr, "PNG encoding failed (libz.so.1 missing?)\n");
                std::exit(1);
            }
            out += "F " + QByteArray::number(sequence++) + ' ' + QByteArray::number(microseconds) + ' '
                + QByteArray::number(qulonglong(length)) + '\n';
            out.append(reinterpret_cast<const char *>(png), qsizetype(length));
            std::free(png);
            for (int beat = 0; beat < 3; ++beat) {
                microseconds += 66666;
                out += "H " + QByteArray::number(sequence++) + ' ' + QByteArray::number(microseconds) + " 0\n";
            }
        }
        return out;
    }();
    return stream;
}

void BM_FrameDecoder(benchmark::State &state)
{
    const QByteArray &stream = recordedStream();
    const qsizetype chunk = state.range(0);
    qsizetype packets = 0;
    for (auto _ : state) {
        FrameDecoder decoder;
        for (qsizetype at = 0; at < stream.size(); at += chunk)
            packets += decoder.append(QByteArrayView(stream).sliced(at, std::min(chunk, stream.size() - at))).size();
        decoder.finish();
    }
    benchmark::DoNotOptimize(packets);
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.size());
    state.counters["stream_MiB"] = double(stream.size()) / (1 << 20);
}

void BM_Memcpy(benchmark::State &state)
{
    const QByteArray &stream = recordedStream();
    const qsizetype chunk = state.range(0);
    std::vector<char> target(size_t(stream.size()));
    for (auto _ : state) {
        for (qsizetype at = 0; at < stream.size(); at += chunk)
            std::memcpy(target.data() + at, stream.constData() + at, size_t(std::min(chunk, stream.size() - at)));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.size());
}

BENCHMARK(BM_FrameDecoder)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_TrWithArguments(benchmark::State &state)
{
    SL::set(QStringLiteral("en"));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            SL::tr("Такт, доля и тик {0}. {1}. {2}. {3}. {4}", QStringLiteral("12.3.47"), "4/4", "LOOP 9-16", 64, "PLAY"));
}

void BM_ArgWithoutCatalog(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QStringLiteral("Bar, beat and tick %1. %2. %3. %4. %5")
                                     .arg(QStringLiteral("12.3.47"), QStringLiteral("4/4"), QStringLiteral("LOOP 9-16"),
                                          QString::number(64), QStringLiteral("PLAY")));
}

BENCHMARK(BM_TrWithArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArgWithoutCatalog)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QCoreApplication application(argc, argv);
    AppSettings::configure();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nStream: %.1f MiB, 30 PNG frames of %dx%d and 90 heartbeats\n",
                double(recordedStream().size()) / (1 << 20), width, height);
    reporter.ratio("FrameDecoder vs memcpy, 4 KiB chunks", "BM_FrameDecoder/4096", "BM_Memcpy/4096");
    reporter.ratio("FrameDecoder vs memcpy, 64 KiB chunks", "BM_FrameDecoder/65536", "BM_Memcpy/65536");
    reporter.ratio("tr() with 5 arguments vs QString::arg", "BM_TrWithArguments", "BM_ArgWithoutCatalog");
    benchmark::Shutdown();
    return 0;
}
