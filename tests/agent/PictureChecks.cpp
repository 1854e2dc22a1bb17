#include "PictureChecks.h"

#include "FakeSys.h"
#include "PngCheck.h"
#include "pixels_reference.h"

#include "bands.h"
#include "capture.h"
#include "picture.h"
#include "png_writer.h"
#include "touch.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Random {
    uint32_t state;
    uint32_t next()
    {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        return state;
    }
    int below(int n) { return int(next() % uint32_t(n)); }
};

struct Failures {
    int count = 0;
    void operator()(const std::string &what)
    {
        if (count++ < 8)
            fprintf(stderr, "%s\n", what.c_str());
    }
};

// The first pixel where two pictures differ, for messages.
std::string firstDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int w)
{
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (a[i] != b[i])
            return "first difference at (" + std::to_string(i / 3 % size_t(w)) + ", " +
                   std::to_string(i / 3 / size_t(w)) + ")";
    return a.size() == b.size() ? "no difference" : "sizes differ";
}

// ---- the loop's picture path over a fake framebuffer ----

struct Format {
    const char *name;
    uint32_t fourcc, bpp;
};

const Format formats[] = {
    {"AR24", VDRM_FORMAT_ARGB8888, 4}, {"XR24", VDRM_FORMAT_XRGB8888, 4}, {"AB24", VDRM_FORMAT_ABGR8888, 4},
    {"XB24", VDRM_FORMAT_XBGR8888, 4}, {"RG16", VDRM_FORMAT_RGB565, 2},
};

enum Damage { None, FirstRow, LastRow, FirstPixel, LastPixel, OnePixel, BandEdge, Rects, Whole, AlphaOnly };

const char *const damageNames[] = {"none",      "first row", "last row", "first pixel", "last pixel",
                                   "one pixel", "band edge", "rects",    "whole frame", "alpha only"};

// One frame of each kind, with still frames between, then a random tail.
const Damage script[] = {Whole,     None, FirstRow, None,  LastRow, FirstPixel, None,  LastPixel, OnePixel,
                         AlphaOnly, None, BandEdge, Rects, Rects,   None,       Whole, None,      Rects,
                         OnePixel,  None, Rects,    None,  None,    None};

// A display showing one framebuffer, with the picture's pixels at hand by picture position.
class Display {
public:
    Display(const Format &format, bool turned, uint32_t width, uint32_t height, uint32_t pad, Random &random)
        : format_(format), turned_(turned)
    {
        fake::reset();
        int w, h;
        capture_probe(&w, &h); // the capture lets go of what it held
        fake::reset();
        auto &card = fake::world().cards[0];
        card.crtcs = {{42, 10, true}};
        fb_ = &card.framebuffers[10];
        fb_->width = turned ? height : width;
        fb_->height = turned ? width : height;
        fb_->format = format.fourcc;
        fb_->pitch = fb_->width * format.bpp + pad;
        fb_->memory.resize(size_t(fb_->pitch) * fb_->height);
        // Flat panels with some detail, so that bands compress as screens do.
        for (uint32_t y = 0; y < fb_->height; y++)
            for (uint32_t x = 0; x < fb_->pitch; x++)
                fb_->memory[y * fb_->pitch + x] = (x / 24 + y / 16) % 3 ? uint8_t(x * 7 + y) : uint8_t(random.next());
        this->width = int(width), this->height = int(height);
    }

    int width, height;

    uint8_t *pixel(int x, int y)
    {
        uint32_t row = turned_ ? fb_->height - 1 - uint32_t(x) : uint32_t(y);
        uint32_t col = turned_ ? uint32_t(y) : uint32_t(x);
        return &fb_->memory[size_t(row) * fb_->pitch + size_t(col) * format_.bpp];
    }

    void paint(int x, int y, Random &random, bool alphaOnly = false)
    {
        uint8_t *p = pixel(x, y);
        if (alphaOnly)
            p[3] = uint8_t(random.next());
        else
            for (uint32_t i = 0; i < format_.bpp; i++)
                p[i] = uint8_t(random.next());
    }

    void damage(Damage kind, Random &random)
    {
        auto rows = [&](int y0, int y1) {
            for (int y = y0; y <= y1; y++)
                for (int x = 0; x < width; x++)
                    paint(x, y, random);
        };
        switch (kind) {
        case None:
            break;
        case FirstRow:
            rows(0, 0);
            break;
        case LastRow:
            rows(height - 1, height - 1);
            break;
        case FirstPixel:
            paint(0, 0, random);
            break;
        case LastPixel:
            paint(width - 1, height - 1, random);
            break;
        case OnePixel:
            paint(random.below(width), random.below(height), random);
            break;
        case BandEdge: {
            // The last row of one band and the first of the next (the only band's last row if one).
            if (height <= BAND_ROWS) {
                rows(height - 1, height - 1);
                break;
            }
            int edge = BAND_ROWS * (1 + random.below((height - 1) / BAND_ROWS));
            rows(edge - 1, edge);
            break;
        }
        case Rects:
            for (int n = 1 + random.below(3); n > 0; n--) {
                int x0 = random.below(width), y0 = random.below(height);
                int x1 = x0 + random.below(width - x0), y1 = y0 + random.below(std::min(height - y0, 40));
                for (int y = y0; y <= y1; y++)
                    for (int x = x0; x <= x1; x++)
                        paint(x, y, random);
            }
            break;
        case Whole:
            rows(0, height - 1);
            break;
        case AlphaOnly:
            // Only the byte no picture shows; the picture is the same.
            if (format_.bpp == 4)
                for (int n = 0; n < 50; n++)
                    paint(random.below(width), random.below(height), random, true);
            break;
        }
    }

    // The picture as the format table makes it from the framebuffer.
    std::vector<uint8_t> picture()
    {
        std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                reference_pixel(pixel(x, y), format_.fourcc, &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]);
        return rgb;
    }

private:
    Format format_;
    bool turned_;
    fake::Framebuffer *fb_;
};

void pushEvent(uint16_t type, uint16_t code, int32_t value)
{
    input_event e{};
    e.type = type, e.code = code, e.value = value;
    fake::world().events[0].pending.push_back(e);
}

// The finger's script: down near the top, two moves down the picture, held still, lifted, faded out.
void touchScript(int frame)
{
    const int X[] = {60, 320, 600};
    if (frame == 3 || frame == 4 || frame == 5) {
        if (frame == 3)
            pushEvent(EV_ABS, ABS_MT_TRACKING_ID, 7);
        pushEvent(EV_ABS, ABS_MT_POSITION_X, X[frame - 3]);
        pushEvent(EV_ABS, ABS_MT_POSITION_Y, 300 + 200 * (frame - 3));
        pushEvent(EV_SYN, SYN_REPORT, 0);
    }
    if (frame == 8) {
        pushEvent(EV_ABS, ABS_MT_TRACKING_ID, -1);
        pushEvent(EV_SYN, SYN_REPORT, 0);
    }
}

struct Scenario {
    const Format *format;
    bool turned, touch;
    int width, height; // of the picture
    uint32_t pad;      // bytes at the end of each framebuffer row
    int frames;
};

void runScenario(const Scenario &s, Failures &fail)
{
    Random random{uint32_t(0x9E3779B9u ^ s.format->fourcc ^ (s.turned ? 0x1000u : 0) ^ (s.touch ? 0x2000u : 0) ^
                           uint32_t(s.width))};
    const std::string name = std::string(s.format->name) + (s.turned ? " turned" : " as is") +
                             (s.touch ? ", indicator" : "") + ", " + std::to_string(s.width) + "x" +
                             std::to_string(s.height) + ": ";
    Display display(*s.format, s.turned, uint32_t(s.width), uint32_t(s.height), s.pad, random);
    int touchFd = -1;
    if (s.touch) {
        fake::world().events[0];
        touchFd = touch_display_open();
        if (touchFd < 0)
            return fail(name + "no touchscreen");
    }

    picture p;
    if (picture_open(&p, s.width, s.height) != 0)
        return fail(name + "no memory");
    std::vector<uint8_t> lastSent;
    for (int frame = 0; frame < s.frames; frame++) {
        const Damage kind = frame < int(std::size(script)) ? script[frame] : Damage(random.below(Whole + 1));
        const std::string at = name + "frame " + std::to_string(frame) + " (" + damageNames[kind] + "): ";
        display.damage(kind, random);
        if (s.touch)
            touchScript(frame);
        const uint64_t now = uint64_t(frame) * 66666u;

        int w = 0, h = 0;
        if (picture_capture(&p, &w, &h) != 0 || w != s.width || h != s.height) {
            fail(at + "capture failed");
            break;
        }
        const int changed = picture_changes(&p, touchFd, now);
        // What the picture must be: the framebuffer by the format table, with the indicator drawn over it.
        std::vector<uint8_t> expected = display.picture();
        if (touchFd >= 0)
            touch_display_draw(expected.data(), s.width, s.height, now);

        if (changed == 0) {
            if (expected != lastSent)
                fail(at + "a heartbeat, but the picture differs from the last one sent: " +
                     firstDifference(expected, lastSent, s.width));
        } else {
            if (expected == lastSent)
                fail(at + "a frame record for the picture last sent");
            size_t length = 0;
            const uint8_t *png = picture_encode(&p, &length);
            CheckedPng decoded = png ? checkPng(png, length) : CheckedPng{"no PNG", 0, 0, {}};
            if (!decoded.error.empty())
                fail(at + decoded.error);
            else if (decoded.width != s.width || decoded.height != s.height || decoded.rgb != expected)
                fail(at + "the PNG decodes to other pixels: " + firstDifference(decoded.rgb, expected, s.width));
            lastSent = expected;
        }
        picture_done(&p, changed > 0);
    }
    picture_close(&p);
    if (touchFd >= 0)
        touch_display_close(touchFd);
}

// ---- the band encoder against compress2 ----

std::vector<uint8_t> screenLike(int w, int h, Random &random)
{
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            bool panel = (x / 40 + y / 25) % 2;
            p[0] = panel ? 38 : uint8_t(20 + y / 4), p[1] = panel ? 40 : uint8_t(x), p[2] = uint8_t(random.next() & 7);
        }
    return rgb;
}

void changeSome(std::vector<uint8_t> &rgb, int w, int h, Random &random)
{
    switch (random.below(5)) {
    case 0: // nothing
        break;
    case 1: // one byte
        rgb[size_t(random.below(int(rgb.size())))] ^= 0x5A;
        break;
    case 2: { // a few rows
        int y0 = random.below(h), n = 1 + random.below(std::min(h - y0, 20));
        for (size_t i = size_t(y0) * size_t(w) * 3; i < size_t(y0 + n) * size_t(w) * 3; i++)
            rgb[i] = uint8_t(random.next());
        break;
    }
    case 3: { // a rectangle
        int x0 = random.below(w), y0 = random.below(h);
        int x1 = x0 + random.below(w - x0), y1 = y0 + random.below(h - y0);
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++)
                rgb[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(random.below(3))] = uint8_t(random.next());
        break;
    }
    default: // everything
        rgb = screenLike(w, h, random);
        for (auto &b : rgb)
            b ^= uint8_t(random.next() & 1);
        break;
    }
}

} // namespace

int checkPicturesDecodeExactly()
{
    Failures fail;
    for (const Format &format : formats)
        for (bool turned : {false, true})
            for (bool touch : {false, true})
                runScenario({&format, turned, touch, 160, 90, turned ? 0u : 12u, int(std::size(script))}, fail);
    // The instrument's panel, at its size.
    runScenario({&formats[1], true, true, 1280, 800, 0, 5}, fail);
    // Pictures of one pixel and of one row (from a landscape framebuffer and from a portrait one).
    runScenario({&formats[0], false, false, 1, 1, 0, 12}, fail);
    runScenario({&formats[0], false, false, 37, 1, 0, 12}, fail);
    runScenario({&formats[3], true, true, 37, 1, 0, 12}, fail);
    return fail.count;
}

int checkBandsAgainstWholeFrame()
{
    Failures fail;
    Random random{12345};
    const std::pair<int, int> sizes[] = {{1, 1}, {3, 2}, {7, 33}, {64, 40}, {129, 47}, {320, 200}, {1280, 800}};
    for (auto [w, h] : sizes) {
        const int frames = w * h > 100000 ? 2 : 12;
        std::vector<uint8_t> rgb = screenLike(w, h, random), previous;
        uint8_t changed[BAND_MAX];
        for (int frame = 0; frame < frames; frame++) {
            const std::string at = std::to_string(w) + "x" + std::to_string(h) + ", picture " + std::to_string(frame) + ": ";
            if (frame > 0)
                changeSome(rgb, w, h, random);
            memset(changed, 1, sizeof changed);
            if (frame > 0)
                bands_compare(rgb.data(), previous.data(), w, h, changed);
            size_t length = 0;
            const uint8_t *png = png_encode_bands(rgb.data(), w, h, frame > 0 ? changed : nullptr, &length);
            if (!png) {
                fail(at + "the band encoder failed");
                continue;
            }
            const std::string bands(reinterpret_cast<const char *>(png), length);
            uint8_t *whole = png_encode(rgb.data(), w, h, 1, &length);
            const std::string wholeFile = whole ? std::string(reinterpret_cast<const char *>(whole), length) : "";
            free(whole);

            CheckedPng a = checkPng(bands), b = checkPng(wholeFile);
            if (!a.error.empty())
                fail(at + "band file: " + a.error);
            if (!b.error.empty())
                fail(at + "whole-frame file: " + b.error);
            if (a.error.empty() && a.rgb != rgb)
                fail(at + "the band file decodes to other pixels: " + firstDifference(a.rgb, rgb, w));
            if (b.error.empty() && b.rgb != rgb)
                fail(at + "the whole-frame file decodes to other pixels");
            // Everything compressed anew gives the same file as reusing what did not change.
            png = png_encode_bands(rgb.data(), w, h, nullptr, &length);
            if (!png || std::string(reinterpret_cast<const char *>(png), length) != bands)
                fail(at + "reusing unchanged bands gives another file than compressing them all");
            previous = rgb;
        }
    }
    return fail.count;
}
