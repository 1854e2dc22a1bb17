// The agent's per-picture work, timed the same way on this machine and, cross-built, under qemu-arm:
//
//   capture:  the framebuffer conversion of every accepted format, turned (an 800 x 1280 portrait
//             framebuffer, as on the instrument) and as it is (1280 x 800), each against memcpy of
//             the same framebuffer;
//   pictures: the pictures of a recorded stream (bench/window/record-stream.sh) decoded back and fed,
//             in order, through the former work per capture (CRC-32 of the picture, and compress2 of
//             the whole picture when it changed) and the present one (bands compared with the
//             previous picture, changed bands compressed), with the still-screen and whole-screen
//             cases of the same pictures and the PNG sizes against compress2's.
//
//   first:    the start of a stream: the first capture (the whole turned framebuffer converted) and
//             the first picture's encoding (every band, the encoder set up).
//
//   agent_work_bench [--pictures N] [STREAM]   (without STREAM, or when it is missing, no pictures part)
//
// Every figure is the best of several runs (capture) or a mean over all pictures of one pass.
#include "FakeSys.h"

#include "bands.h"
#include "capture.h"
#include "drm_abi.h"
#include "png_writer.h"
#include "zlib_binding.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

double seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Keeps the compiler from dropping a copy nothing reads afterwards.
void keep(void *p)
{
    asm volatile("" : : "r"(p) : "memory");
}

template <class Work> double bestOf(int runs, Work work)
{
    double best = 1e30;
    for (int i = 0; i < runs; i++) {
        double t0 = seconds();
        work();
        best = std::min(best, seconds() - t0);
    }
    return best;
}

double firstCapture = 0, firstEncode = 0;

// ---- capture ----

struct Format {
    const char *name;
    uint32_t fourcc, bpp;
};

const Format formats[] = {
    {"AR24", VDRM_FORMAT_ARGB8888, 4}, {"XR24", VDRM_FORMAT_XRGB8888, 4}, {"AB24", VDRM_FORMAT_ABGR8888, 4},
    {"XB24", VDRM_FORMAT_XBGR8888, 4}, {"RG16", VDRM_FORMAT_RGB565, 2},
};

void showFramebuffer(uint32_t width, uint32_t height, const Format &f)
{
    fake::reset();
    int w, h;
    capture_probe(&w, &h); // drops what the capture held from before
    fake::reset();
    auto &card = fake::world().cards[0];
    card.crtcs = {{1, 7, true}};
    auto &fb = card.framebuffers[7];
    fb.width = width, fb.height = height, fb.format = f.fourcc, fb.pitch = width * f.bpp;
    fb.memory.resize(size_t(fb.pitch) * height);
    for (size_t i = 0; i < fb.memory.size(); i++)
        fb.memory[i] = uint8_t(i * 2654435761u >> 13);
}

void benchCapture(int runs)
{
    printf("capture: framebuffer to RGB picture, best of %d, against memcpy of the same framebuffer\n", runs);
    const struct {
        const char *name;
        uint32_t width, height;
    } layouts[] = {{"turned 800x1280", 800, 1280}, {"as is 1280x800", 1280, 800}};
    std::vector<uint8_t> rgb(size_t(1280) * 800 * 3);
    for (const auto &layout : layouts) {
        for (const Format &f : formats) {
            std::vector<uint8_t> from(size_t(layout.width) * layout.height * f.bpp, 1), to(from.size());
            double copy = bestOf(runs, [&] {
                memcpy(to.data(), from.data(), from.size());
                keep(to.data());
            });
            showFramebuffer(layout.width, layout.height, f);
            int w, h;
            bool ok = true;
            double convert = bestOf(runs, [&] { ok = ok && capture_grab(rgb.data(), rgb.size(), 1, &w, &h) == 0; });
            printf("  %-16s %s %8.2f ms = %5.2fx memcpy (%.2f ms)%s\n", layout.name, f.name, convert * 1e3,
                   convert / copy, copy * 1e3, ok ? "" : "  CAPTURE FAILED");
        }
    }
    // The loop's capture of a framebuffer that did not change: copied and compared, nothing converted.
    const Format &xr24 = formats[1];
    std::vector<uint8_t> from(size_t(800) * 1280 * 4, 1), to(from.size());
    double copy = bestOf(runs, [&] {
        memcpy(to.data(), from.data(), from.size());
        keep(to.data());
    });
    showFramebuffer(800, 1280, xr24);
    capture_forget_picture();
    uint8_t changed[BAND_MAX];
    int w, h, flagged = 0;
    double t0 = seconds();
    capture_grab_bands(rgb.data(), rgb.size(), changed, &w, &h);
    firstCapture = seconds() - t0;
    double still = bestOf(runs, [&] {
        capture_grab_bands(rgb.data(), rgb.size(), changed, &w, &h);
        flagged += std::count(changed, changed + bands_count(h), 1);
    });
    printf("  still framebuffer, turned 800x1280 XR24, loop's capture %.2f ms = %5.2fx memcpy (%.2f ms)%s\n",
           still * 1e3, still / copy, copy * 1e3, flagged ? "  BANDS FLAGGED" : "");
    // The loop's capture when every pixel changed (compared, converted, kept for the next comparison),
    // against converting the whole framebuffer alone. The change is made outside the timing.
    std::vector<uint8_t> &memory = fake::world().cards[0].framebuffers[7].memory;
    double whole = 1e30, plain = 1e30;
    int missed = 0;
    for (int i = 0; i < runs; i++) {
        for (uint8_t &b : memory)
            b = uint8_t(~b);
        double t1 = seconds();
        capture_grab_bands(rgb.data(), rgb.size(), changed, &w, &h);
        whole = std::min(whole, seconds() - t1);
        missed += bands_count(h) - int(std::count(changed, changed + bands_count(h), 1));
        t1 = seconds();
        capture_grab(rgb.data(), rgb.size(), 1, &w, &h);
        plain = std::min(plain, seconds() - t1);
    }
    printf("  whole framebuffer changed, loop's capture %.2f ms = %5.2fx the conversion alone (%.2f ms)%s\n",
           whole * 1e3, whole / plain, plain * 1e3, missed ? "  BANDS MISSED" : "");
}

// ---- recorded pictures ----

// inflate, loaded the way the agent loads zlib (no zlib to link against under qemu-arm).
struct Inflater {
    int (*init)(zlib_stream *, int, const char *, int) = nullptr;
    int (*run)(zlib_stream *, int) = nullptr;
    int (*end)(zlib_stream *) = nullptr;
    Inflater()
    {
        void *z = dlopen("libz.so.1", RTLD_NOW);
        if (!z)
            return;
        init = (int (*)(zlib_stream *, int, const char *, int))dlsym(z, "inflateInit2_");
        run = (int (*)(zlib_stream *, int))dlsym(z, "inflate");
        end = (int (*)(zlib_stream *))dlsym(z, "inflateEnd");
    }
    // The zlib stream into out (whose size is what it must fill); false on any error.
    bool operator()(const std::vector<uint8_t> &in, std::vector<uint8_t> &out) const
    {
        zlib_stream s;
        memset(&s, 0, sizeof s);
        if (!init || init(&s, 15, "1.2.11", int(sizeof s)) != ZLIB_OK)
            return false;
        s.next_in = in.data(), s.avail_in = unsigned(in.size());
        s.next_out = out.data(), s.avail_out = unsigned(out.size());
        int status = run(&s, ZLIB_FINISH);
        bool ok = status == ZLIB_STREAM_END && s.avail_out == 0;
        end(&s);
        return ok;
    }
};

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The frame records of a saved agent stream, one picture at a time.
class RecordedPictures {
public:
    explicit RecordedPictures(const char *path)
    {
        FILE *f = fopen(path, "rb");
        if (!f)
            return;
        std::vector<uint8_t> chunk(1 << 20);
        size_t n;
        while ((n = fread(chunk.data(), 1, chunk.size(), f)) > 0)
            data_.insert(data_.end(), chunk.begin(), chunk.begin() + long(n));
        fclose(f);
        static const char header[] = "VANTLER 1\n";
        if (data_.size() >= sizeof header - 1 && memcmp(data_.data(), header, sizeof header - 1) == 0)
            at_ = sizeof header - 1;
        else
            data_.clear();
    }
    bool opened() const { return !data_.empty(); }

    // The next picture (RGB, W x H) into rgb; false at the end or on a record it cannot read.
    bool next(std::vector<uint8_t> &rgb, int &w, int &h)
    {
        while (at_ < data_.size()) {
            const uint8_t *line = &data_[at_];
            const uint8_t *end = static_cast<const uint8_t *>(memchr(line, '\n', data_.size() - at_));
            if (!end)
                return false;
            std::string text(reinterpret_cast<const char *>(line), size_t(end - line));
            unsigned long long seq, micros;
            size_t size;
            char kind;
            if (sscanf(text.c_str(), "%c %llu %llu %zu", &kind, &seq, &micros, &size) != 4)
                return false;
            at_ = size_t(end - data_.data()) + 1;
            if (kind != 'F')
                continue;
            if (at_ + size > data_.size())
                return false;
            bool ok = decode(&data_[at_], size, rgb, w, h);
            at_ += size;
            return ok;
        }
        return false;
    }

private:
    // The agent's PNGs: 8-bit RGB, filter None on every row.
    bool decode(const uint8_t *png, size_t size, std::vector<uint8_t> &rgb, int &w, int &h)
    {
        if (size < 57 || memcmp(png + 12, "IHDR", 4) != 0)
            return false;
        w = int(be32(png + 16)), h = int(be32(png + 20));
        std::vector<uint8_t> idat;
        for (size_t at = 8; at + 12 <= size;) {
            uint32_t n = be32(png + at);
            if (memcmp(png + at + 4, "IDAT", 4) == 0)
                idat.insert(idat.end(), png + at + 8, png + at + 8 + n);
            at += 12 + size_t(n);
        }
        const size_t line = size_t(w) * 3 + 1;
        scan_.resize(line * size_t(h));
        if (!inflate_(idat, scan_))
            return false;
        rgb.resize(size_t(w) * size_t(h) * 3);
        for (int y = 0; y < h; y++) {
            if (scan_[size_t(y) * line] != 0)
                return false;
            memcpy(&rgb[size_t(y) * size_t(w) * 3], &scan_[size_t(y) * line + 1], line - 1);
        }
        return true;
    }

    std::vector<uint8_t> data_, scan_;
    size_t at_ = 0;
    Inflater inflate_;
};

void benchPictures(const char *path, int limit)
{
    RecordedPictures pictures(path);
    if (!pictures.opened()) {
        printf("pictures: skipped, no recorded stream at %s (bench/window/record-stream.sh records it)\n", path);
        return;
    }
    // The agent's two picture blocks: the capture lands in one, the other holds the last picture sent.
    std::vector<uint8_t> frame, previous, still, inverted;
    uint8_t changed[BAND_MAX];
    uint32_t lastCrc = 0;
    int w = 0, h = 0, count = 0, bandsChanged = 0, bandsTotal = 0;
    double former = 0, present = 0, stillFormer = 0, stillPresent = 0, wholeFormer = 0, wholePresent = 0;
    double bytesBands = 0, bytesWhole = 0, worstRatio = 0;
    while ((limit <= 0 || count < limit) && pictures.next(frame, w, h)) {
        if (count == 0)
            previous.assign(frame.size(), 0);
        // Former: CRC-32 of the whole picture, compress2 of the whole picture when it changed.
        size_t wholeLength = 0, bandLength = 0;
        double t0 = seconds();
        uint32_t crc = png_crc32(frame.data(), frame.size());
        if (count == 0 || crc != lastCrc)
            png_encode_frame(frame.data(), w, h, 1, &wholeLength);
        double t1 = seconds();
        lastCrc = crc;
        // Present: bands compared with the previous picture, the changed ones compressed. Every band is
        // compared, as if the capture had found the whole framebuffer changed.
        memset(changed, 1, sizeof changed);
        int n = count == 0 ? bands_count(h) : bands_compare(frame.data(), previous.data(), w, h, changed);
        const uint8_t *png = png_encode_bands(frame.data(), w, h, count == 0 ? nullptr : changed, &bandLength);
        double t2 = seconds();
        if (!png || wholeLength == 0) {
            printf("pictures: encoding failed at picture %d\n", count);
            return;
        }
        if (count == 0)
            firstEncode = t2 - t1;
        former += t1 - t0, present += t2 - t1;
        bandsChanged += n, bandsTotal += bands_count(h);
        bytesBands += double(bandLength), bytesWhole += double(wholeLength);
        worstRatio = std::max(worstRatio, double(bandLength) / double(wholeLength));

        // The same picture again (a still screen), and a picture whose every band changed.
        still = frame;
        t0 = seconds();
        volatile bool same = png_crc32(frame.data(), frame.size()) == crc;
        memset(changed, 1, sizeof changed);
        t1 = seconds();
        volatile int none = bands_compare(frame.data(), still.data(), w, h, changed);
        t2 = seconds();
        (void)same, (void)none;
        stillFormer += t1 - t0, stillPresent += t2 - t1;
        inverted = frame;
        for (uint8_t &b : inverted)
            b = uint8_t(~b);
        t0 = seconds();
        png_crc32(frame.data(), frame.size());
        png_encode_frame(frame.data(), w, h, 1, &wholeLength);
        memset(changed, 1, sizeof changed);
        t1 = seconds();
        bands_compare(frame.data(), inverted.data(), w, h, changed);
        png_encode_bands(frame.data(), w, h, changed, &bandLength);
        t2 = seconds();
        wholeFormer += t1 - t0, wholePresent += t2 - t1;
        // The band cache now holds this picture whole, as after sending it.

        // What was sent is what the next picture is compared with.
        std::swap(frame, previous);
        count++;
    }
    if (count == 0) {
        printf("pictures: no picture could be read from %s\n", path);
        return;
    }
    printf("pictures: %d recorded pictures of %dx%d from %s, %.1f%% of bands changed between them\n", count, w, h,
           path, 100.0 * bandsChanged / bandsTotal);
    printf("  per picture, as recorded:   present %7.2f ms = %5.3fx the former work (%.2f ms)\n",
           present / count * 1e3, present / former, former / count * 1e3);
    printf("  per still picture:          present %7.2f ms = %5.3fx the former CRC-32 (%.2f ms)\n",
           stillPresent / count * 1e3, stillPresent / stillFormer, stillFormer / count * 1e3);
    printf("  per whole-screen change:    present %7.2f ms = %5.3fx the former work (%.2f ms)\n",
           wholePresent / count * 1e3, wholePresent / wholeFormer, wholeFormer / count * 1e3);
    printf("  PNG bytes:                  bands %.0f = %5.3fx compress2 of the same pictures (%.0f), worst %5.3fx\n",
           bytesBands / count, bytesBands / bytesWhole, bytesWhole / count, worstRatio);
    printf("  band encoder: %s\n", zlib_has_bands() ? "in use" : "NOT AVAILABLE (whole-frame fallback)");
}

} // namespace

int main(int argc, char **argv)
{
    if (!png_zlib_check()) {
        fprintf(stderr, "agent_work_bench: libz.so.1 unavailable\n");
        return 1;
    }
    const char *stream = "build/bench/sim-15fps.stream";
    int limit = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--pictures") == 0 && i + 1 < argc)
            limit = atoi(argv[++i]);
        else if (argv[i][0] != '-')
            stream = argv[i];
        else {
            fprintf(stderr, "usage: agent_work_bench [--pictures N] [STREAM]\n");
            return 2;
        }
    }
    benchCapture(7);
    benchPictures(stream, limit);
    printf("first picture: capture %.2f ms (turned 800x1280 XR24, every band converted)", firstCapture * 1e3);
    if (firstEncode > 0)
        printf(", encoding %.2f ms (every band, the encoder set up)", firstEncode * 1e3);
    printf("\n");
    return 0;
}
