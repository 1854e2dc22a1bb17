// The agent's per-frame work at the instrument's 1280 x 800, each against a
// baseline measured in the same run: PNG encoding (whole picture and bands)
// against compress2 of the same scanlines, CRC-32, band comparison and
// framebuffer conversion (as is and turned) against memcpy of the same bytes,
// the touch indicator, and one sequencer snapshot. AgentWorkBench.cpp times
// the same work on recorded pictures, here and under qemu-arm.
#include "FakeSys.h"
#include "SequencerLayout.h"

#include "bands.h"
#include "capture.h"
#include "drm_abi.h"
#include "png_writer.h"
#include "sequencer.h"
#include "touch.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace {

constexpr int W = 1280, H = 800;

// Something like an instrument screen: flat panels, text-like detail, a gradient.
std::vector<uint8_t> instrumentPicture()
{
    std::vector<uint8_t> rgb(size_t(W) * H * 3);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            uint8_t *p = &rgb[(size_t(y) * W + size_t(x)) * 3];
            bool panel = (x / 160 + y / 100) % 2;
            bool glyph = ((x * 7 + y * 13) % 23) < 3 && (y % 100) > 60;
            p[0] = glyph ? 240 : panel ? 38 : uint8_t(20 + y / 8);
            p[1] = glyph ? 240 : panel ? 40 : uint8_t(22 + x / 16);
            p[2] = glyph ? 235 : panel ? 46 : 30;
        }
    return rgb;
}

void PngEncode(benchmark::State &state)
{
    // As the capture loop encodes: into the writer's kept blocks, whatever the heap's tuning.
    auto rgb = instrumentPicture();
    size_t bytes = 0;
    for (auto _ : state) {
        size_t length = 0;
        const uint8_t *png = png_encode_frame(rgb.data(), W, H, 1, &length);
        benchmark::DoNotOptimize(png);
        bytes = length;
    }
    state.counters["png_bytes"] = double(bytes);
}
BENCHMARK(PngEncode)->Unit(benchmark::kMillisecond);

void PngEncodeBands(benchmark::State &state)
{
    // Every band compressed anew: a picture whose whole screen changed.
    auto rgb = instrumentPicture();
    size_t bytes = 0;
    for (auto _ : state) {
        size_t length = 0;
        benchmark::DoNotOptimize(png_encode_bands(rgb.data(), W, H, nullptr, &length));
        bytes = length;
    }
    state.counters["png_bytes"] = double(bytes);
}
BENCHMARK(PngEncodeBands)->Unit(benchmark::kMillisecond);

void Compress2Baseline(benchmark::State &state)
{
    auto rgb = instrumentPicture();
    std::vector<uint8_t> scan(size_t(H) * (W * 3 + 1));
    for (int y = 0; y < H; y++)
        memcpy(&scan[size_t(y) * (W * 3 + 1) + 1], &rgb[size_t(y) * W * 3], size_t(W) * 3);
    std::vector<uint8_t> out(compressBound(uLong(scan.size())));
    for (auto _ : state) {
        uLongf n = uLongf(out.size());
        compress2(out.data(), &n, scan.data(), uLong(scan.size()), 1);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(Compress2Baseline)->Unit(benchmark::kMillisecond);

void Crc32(benchmark::State &state)
{
    auto rgb = instrumentPicture();
    for (auto _ : state)
        benchmark::DoNotOptimize(png_crc32(rgb.data(), rgb.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rgb.size()));
}
BENCHMARK(Crc32)->Unit(benchmark::kMicrosecond);

void BandsCompareStill(benchmark::State &state)
{
    // A still screen: every band compared with an equal picture.
    auto rgb = instrumentPicture(), previous = rgb;
    uint8_t changed[BAND_MAX];
    for (auto _ : state) {
        memset(changed, 1, sizeof changed);
        benchmark::DoNotOptimize(bands_compare(rgb.data(), previous.data(), W, H, changed));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rgb.size()));
}
BENCHMARK(BandsCompareStill)->Unit(benchmark::kMicrosecond);

void MemcpyPicture(benchmark::State &state)
{
    auto rgb = instrumentPicture();
    std::vector<uint8_t> copy(rgb.size());
    for (auto _ : state) {
        memcpy(copy.data(), rgb.data(), rgb.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rgb.size()));
}
BENCHMARK(MemcpyPicture)->Unit(benchmark::kMicrosecond);

// A fake display showing one framebuffer of the given format (portrait when turned); returns its size in bytes.
size_t showFramebuffer(uint32_t format, uint32_t bpp, bool turned = false)
{
    fake::reset();
    int w, h;
    capture_probe(&w, &h); // drop anything held from before
    fake::reset();
    auto &card = fake::world().cards[0];
    card.crtcs = {{1, 7, true}};
    auto &fb = card.framebuffers[7];
    fb.width = turned ? H : W, fb.height = turned ? W : H, fb.format = format, fb.pitch = fb.width * bpp;
    fb.memory.resize(size_t(fb.pitch) * fb.height);
    for (size_t i = 0; i < fb.memory.size(); i++)
        fb.memory[i] = uint8_t(i * 2654435761u >> 13);
    return fb.memory.size();
}

void Convert(benchmark::State &state, uint32_t format, uint32_t bpp, bool turned = false)
{
    showFramebuffer(format, bpp, turned);
    std::vector<uint8_t> rgb(size_t(W) * H * 3);
    int w, h;
    for (auto _ : state)
        if (capture_grab(rgb.data(), rgb.size(), 1, &w, &h) != 0)
            state.SkipWithError("capture failed");
}
void ConvertXR24(benchmark::State &state) { Convert(state, VDRM_FORMAT_XRGB8888, 4); }
void ConvertRG16(benchmark::State &state) { Convert(state, VDRM_FORMAT_RGB565, 2); }
void ConvertTurnedXR24(benchmark::State &state) { Convert(state, VDRM_FORMAT_XRGB8888, 4, true); }
void ConvertTurnedRG16(benchmark::State &state) { Convert(state, VDRM_FORMAT_RGB565, 2, true); }
BENCHMARK(ConvertXR24)->Unit(benchmark::kMicrosecond);
BENCHMARK(ConvertRG16)->Unit(benchmark::kMicrosecond);
BENCHMARK(ConvertTurnedXR24)->Unit(benchmark::kMicrosecond);
BENCHMARK(ConvertTurnedRG16)->Unit(benchmark::kMicrosecond);

void MemcpyFramebuffer(benchmark::State &state, uint32_t bpp)
{
    std::vector<uint8_t> from(size_t(W) * H * bpp, 1), to(from.size());
    for (auto _ : state) {
        memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
}
void MemcpyXR24(benchmark::State &state) { MemcpyFramebuffer(state, 4); }
void MemcpyRG16(benchmark::State &state) { MemcpyFramebuffer(state, 2); }
BENCHMARK(MemcpyXR24)->Unit(benchmark::kMicrosecond);
BENCHMARK(MemcpyRG16)->Unit(benchmark::kMicrosecond);

void TouchIndicator(benchmark::State &state)
{
    fake::reset();
    fake::world().events[0];
    int fd = touch_display_open();
    input_event e{};
    e.type = EV_ABS, e.code = ABS_MT_TRACKING_ID, e.value = 1;
    fake::world().events[0].pending.push_back(e);
    touch_display_read(fd, 0);
    auto rgb = instrumentPicture();
    for (auto _ : state)
        touch_display_draw(rgb.data(), W, H, 1000);
    touch_display_close(fd);
}
BENCHMARK(TouchIndicator)->Unit(benchmark::kMicrosecond);

void SequencerSnapshot(benchmark::State &state)
{
    fake::reset();
    sequencer_reset(1);
    SequencerLayout layout;
    layout.signatures = {{4, 960, 0}, {3, 960, 4}, {7, 480, 8}, {4, 960, 12}};
    layout.position = 13 * 3840;
    auto &p = fake::world().processes[100];
    p.image = supportedImage(VANTLER_MPC_BUILD_ID);
    char maps[256];
    snprintf(maps, sizeof maps, "%08x-%08x r-xp 00000000 08:01 1 /usr/bin/MPC\n%08x-%08x rw-p 00000000 00:00 0 \n",
             layout.base, layout.base + 0x1000, layout.at, layout.at + SequencerLayout::size);
    p.maps = maps;
    p.mem[layout.at] = layout.build();
    if (sequencer_search() != 0) {
        state.SkipWithError("not attached");
        return;
    }
    sequencer_snapshot s;
    for (auto _ : state)
        benchmark::DoNotOptimize(sequencer_read(&s));
    sequencer_reset(0);
}
BENCHMARK(SequencerSnapshot)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
