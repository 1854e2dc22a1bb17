// Framebuffer capture against fake DRM cards.
#include "FakeSys.h"

#include "capture.h"
#include "drm_abi.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using Rgb = std::array<uint8_t, 3>;

// A new world in which the capture has dropped whatever it held before.
void freshWorld()
{
    fake::reset();
    int w, h;
    capture_probe(&w, &h);
    fake::reset();
}

class Capture : public ::testing::Test {
protected:
    void SetUp() override { freshWorld(); }

    // Card 0 with one lit CRTC showing framebuffer 10.
    fake::Framebuffer &display(uint32_t width, uint32_t height, uint32_t format, uint32_t bpp)
    {
        auto &card = fake::world().cards[0];
        card.crtcs = {{41, 0, false}, {42, 10, true}};
        auto &fb = card.framebuffers[10];
        fb.width = width;
        fb.height = height;
        fb.format = format;
        fb.pitch = width * bpp;
        fb.memory.assign(size_t(fb.pitch) * height, 0);
        return fb;
    }

    std::vector<uint8_t> grab(int expectW, int expectH, int scale = 1)
    {
        std::vector<uint8_t> rgb(size_t(expectW) * size_t(expectH) * 3, 0xEE);
        int w = 0, h = 0;
        EXPECT_EQ(capture_grab(rgb.data(), rgb.size(), scale, &w, &h), 0);
        EXPECT_EQ(w, expectW);
        EXPECT_EQ(h, expectH);
        return rgb;
    }

    void expectNothingHeld()
    {
        EXPECT_TRUE(fake::world().liveHandles.empty());
    }
};

Rgb pixel(const std::vector<uint8_t> &rgb, int w, int x, int y)
{
    const uint8_t *p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
    return {p[0], p[1], p[2]};
}

} // namespace

TEST_F(Capture, EveryAcceptedFormatGivesRgb)
{
    struct Case {
        const char *name;
        uint32_t format, bpp;
        std::vector<uint8_t> bytes;
        Rgb expected;
    };
    const Case cases[] = {
        {"AR24", VDRM_FORMAT_ARGB8888, 4, {0x30, 0x20, 0x10, 0xFF}, {0x10, 0x20, 0x30}},
        {"XR24", VDRM_FORMAT_XRGB8888, 4, {0x30, 0x20, 0x10, 0x00}, {0x10, 0x20, 0x30}},
        {"AB24", VDRM_FORMAT_ABGR8888, 4, {0x10, 0x20, 0x30, 0x77}, {0x10, 0x20, 0x30}},
        {"XB24", VDRM_FORMAT_XBGR8888, 4, {0x10, 0x20, 0x30, 0x00}, {0x10, 0x20, 0x30}},
        {"RG16 white", VDRM_FORMAT_RGB565, 2, {0xFF, 0xFF}, {255, 255, 255}},
        {"RG16 black", VDRM_FORMAT_RGB565, 2, {0x00, 0x00}, {0, 0, 0}},
        {"RG16 red", VDRM_FORMAT_RGB565, 2, {0x00, 0xF8}, {255, 0, 0}},
        {"RG16 green", VDRM_FORMAT_RGB565, 2, {0xE0, 0x07}, {0, 255, 0}},
        {"RG16 blue", VDRM_FORMAT_RGB565, 2, {0x1F, 0x00}, {0, 0, 255}},
        {"RG16 middle", VDRM_FORMAT_RGB565, 2, {0x10, 0x84}, {131, 129, 131}},
        {"RG16 low bits", VDRM_FORMAT_RGB565, 2, {0x21, 0x08}, {8, 4, 8}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        freshWorld();
        auto &fb = display(3, 2, c.format, c.bpp);
        // Pixel (1, 1) holds the value; the others stay zero.
        std::copy(c.bytes.begin(), c.bytes.end(), fb.memory.begin() + fb.pitch + c.bpp);
        auto rgb = grab(3, 2);
        EXPECT_EQ(pixel(rgb, 3, 1, 1), c.expected);
        EXPECT_EQ(pixel(rgb, 3, 0, 0), (Rgb{0, 0, 0}));
        expectNothingHeld();
    }
}

TEST_F(Capture, PortraitFramebufferIsTurnedAQuarterClockwise)
{
    // Each framebuffer pixel names its own position.
    const uint32_t fw = 4, fh = 6;
    auto &fb = display(fw, fh, VDRM_FORMAT_XBGR8888, 4);
    for (uint32_t y = 0; y < fh; y++)
        for (uint32_t x = 0; x < fw; x++)
            fb.memory[y * fb.pitch + x * 4] = uint8_t(y * 16 + x), fb.memory[y * fb.pitch + x * 4 + 1] = 7;

    int w = 0, h = 0;
    ASSERT_EQ(capture_probe(&w, &h), 0);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 4);
    auto rgb = grab(6, 4);
    // The picture's top-left pixel is the framebuffer's bottom-left one.
    EXPECT_EQ(pixel(rgb, 6, 0, 0)[0], uint8_t((fh - 1) * 16 + 0));
    for (int py = 0; py < 4; py++)
        for (int px = 0; px < 6; px++)
            EXPECT_EQ(pixel(rgb, 6, px, py)[0], uint8_t((fh - 1 - uint32_t(px)) * 16 + uint32_t(py)))
                << px << "," << py;
}

TEST_F(Capture, LandscapePicturesKeepTheirOrientationAndScaleTakesEveryNthPixel)
{
    auto &fb = display(1280, 800, VDRM_FORMAT_XRGB8888, 4);
    fb.memory[(799 * fb.pitch) + 1279 * 4 + 2] = 200; // bottom-right red
    fb.memory[(2 * fb.pitch) + 4 * 4 + 2] = 99;       // (4, 2) red
    auto rgb = grab(1280, 800);
    EXPECT_EQ(pixel(rgb, 1280, 1279, 799)[0], 200);
    auto half = grab(640, 400, 2);
    EXPECT_EQ(pixel(half, 640, 2, 1)[0], 99);
}

TEST_F(Capture, LayoutsThatCannotBeReadAreRefusedWithEveryHandleReleased)
{
    struct Case {
        const char *name;
        std::function<void(fake::Framebuffer &)> tweak;
        int status;
    };
    const Case cases[] = {
        {"tiled modifier", [](fake::Framebuffer &fb) { fb.modifier = 0x0100000000000001ull; }, CAPTURE_UNSUPPORTED},
        {"tiled with plane handles", [](fake::Framebuffer &fb) { fb.modifier = 1, fb.extraHandles = 3; },
         CAPTURE_UNSUPPORTED},
        {"short pitch", [](fake::Framebuffer &fb) { fb.pitch = fb.width * 4 - 1; }, CAPTURE_UNSUPPORTED},
        {"not RGB", [](fake::Framebuffer &fb) { fb.format = VDRM_FOURCC('Y', 'U', 'Y', 'V'); }, CAPTURE_UNSUPPORTED},
        {"zero width", [](fake::Framebuffer &fb) { fb.width = 0; }, CAPTURE_UNSUPPORTED},
        {"old kernel, 24 bpp", [](fake::Framebuffer &fb) { fb.getfb2 = false, fb.bpp = 24; }, CAPTURE_UNSUPPORTED},
        {"handle hidden", [](fake::Framebuffer &fb) { fb.hideHandle = true; }, CAPTURE_NEEDS_ROOT},
        {"planes beside a linear buffer", [](fake::Framebuffer &fb) { fb.extraHandles = 2; }, 0},
        {"old kernel, 32 bpp", [](fake::Framebuffer &fb) { fb.getfb2 = false, fb.format = 0; }, 0},
        {"gone between the two describe calls", [](fake::Framebuffer &fb) { fb.getfb2 = false, fb.getfb = false; },
         CAPTURE_GONE},
        {"map refused", [](fake::Framebuffer &fb) { fb.mapDumbFails = true, fb.extraHandles = 2; },
         CAPTURE_MAP_FAILED},
        {"mapping fails", [](fake::Framebuffer &fb) { fb.mmapFails = true, fb.extraHandles = 1; },
         CAPTURE_MAP_FAILED},
        {"old kernel, map refused", [](fake::Framebuffer &fb) { fb.getfb2 = false, fb.mapDumbFails = true; },
         CAPTURE_MAP_FAILED},
        {"old kernel, mapping fails", [](fake::Framebuffer &fb) { fb.getfb2 = false, fb.mmapFails = true; },
         CAPTURE_MAP_FAILED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        freshWorld();
        auto &fb = display(16, 8, VDRM_FORMAT_XRGB8888, 4);
        c.tweak(fb);
        int w = 0, h = 0;
        EXPECT_EQ(capture_probe(&w, &h), c.status);
        expectNothingHeld();
        EXPECT_EQ(fake::world().mappings, c.status == 0 ? 1 : 0);
        if (c.status == 0)
            continue;
        // The failure left nothing half-made behind: once the buffer can be read, it is.
        fb = fake::Framebuffer{};
        display(16, 8, VDRM_FORMAT_XRGB8888, 4);
        EXPECT_EQ(capture_probe(&w, &h), 0);
        EXPECT_EQ(fake::world().mappings, 1);
        expectNothingHeld();
    }
}

TEST_F(Capture, PaddedRowsAndAnOffsetFirstPixelAreReadWhereTheyLie)
{
    // Every framebuffer pixel names its position; row padding and the bytes
    // before the first pixel hold a value no pixel has.
    struct Case {
        const char *name;
        uint32_t width, height, bpp, format;
        uint32_t padding, offset;
        bool getfb2; // else the old GETFB, which reports neither format nor offset
    };
    const Case cases[] = {
        {"XR24, padded, offset", 5, 3, 4, VDRM_FORMAT_XRGB8888, 12, 64, true},
        {"XB24 portrait, padded, offset", 3, 5, 4, VDRM_FORMAT_XBGR8888, 20, 4096, true},
        {"RG16 portrait, padded, offset", 3, 5, 2, VDRM_FORMAT_RGB565, 10, 6, true},
        {"old kernel, 16 bpp, padded", 5, 3, 2, 0, 6, 0, false},
        {"old kernel, 16 bpp portrait, padded", 3, 5, 2, 0, 2, 0, false},
        {"old kernel, 32 bpp, padded", 5, 3, 4, 0, 8, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        freshWorld();
        auto &fb = display(c.width, c.height, c.format, c.bpp);
        fb.pitch = c.width * c.bpp + c.padding;
        fb.offset = c.offset;
        fb.getfb2 = c.getfb2;
        fb.bpp = c.bpp * 8;
        fb.memory.assign(c.offset + size_t(fb.pitch) * c.height, 0xA5);
        const bool rg16 = c.bpp == 2;
        const bool bgr = c.format == VDRM_FORMAT_XBGR8888;
        auto expected = [&](uint32_t x, uint32_t y) -> Rgb {
            if (rg16) {
                uint32_t v = (x * 0x0841 + y * 0x2905) & 0xFFFF;
                return {uint8_t(((v >> 11) * 255 * 8457) >> 18), uint8_t((((v >> 5) & 63) * 255 * 16645) >> 20),
                        uint8_t(((v & 31) * 255 * 8457) >> 18)};
            }
            return {uint8_t(0x10 + x), uint8_t(0x40 + y), uint8_t(0x70 + x * 8 + y)};
        };
        for (uint32_t y = 0; y < c.height; y++)
            for (uint32_t x = 0; x < c.width; x++) {
                uint8_t *p = &fb.memory[c.offset + y * fb.pitch + x * c.bpp];
                Rgb v = expected(x, y);
                if (rg16) {
                    uint32_t value = (x * 0x0841 + y * 0x2905) & 0xFFFF;
                    p[0] = uint8_t(value), p[1] = uint8_t(value >> 8);
                } else if (bgr) {
                    p[0] = v[0], p[1] = v[1], p[2] = v[2], p[3] = 0;
                } else {
                    p[0] = v[2], p[1] = v[1], p[2] = v[0], p[3] = 0;
                }
            }

        const bool portrait = c.height > c.width;
        const int w = int(portrait ? c.height : c.width), h = int(portrait ? c.width : c.height);
        auto rgb = grab(w, h);
        for (int py = 0; py < h; py++)
            for (int px = 0; px < w; px++) {
                // A quarter turn clockwise: the framebuffer's last row is the picture's left column.
                uint32_t x = portrait ? uint32_t(py) : uint32_t(px);
                uint32_t y = portrait ? c.height - 1 - uint32_t(px) : uint32_t(py);
                EXPECT_EQ(pixel(rgb, w, px, py), expected(x, y)) << px << "," << py;
            }
        expectNothingHeld();
    }
}

TEST_F(Capture, DarkOrMissingDisplaysAreReportedAndLetGo)
{
    int w = 0, h = 0;
    EXPECT_EQ(capture_probe(&w, &h), CAPTURE_NO_DISPLAY);
    EXPECT_STREQ(capture_error_text(CAPTURE_NO_DISPLAY), "no lit display found under /dev/dri");

    // A card whose CRTCs are all dark is closed again.
    auto &card = fake::world().cards[1];
    card.crtcs = {{5, 0, false}, {6, 9, false}};
    EXPECT_EQ(capture_probe(&w, &h), CAPTURE_NO_DISPLAY);
    EXPECT_EQ(fake::world().openDescriptors, 0);

    // A lit display that goes dark drops its mappings and the card; lit again, it is found again.
    display(8, 4, VDRM_FORMAT_XRGB8888, 4);
    ASSERT_EQ(capture_probe(&w, &h), 0);
    EXPECT_EQ(fake::world().mappings, 1);
    fake::world().cards[0].crtcs[1].modeValid = false;
    std::vector<uint8_t> rgb(8 * 4 * 3);
    EXPECT_EQ(capture_grab(rgb.data(), rgb.size(), 1, &w, &h), CAPTURE_NO_DISPLAY);
    EXPECT_EQ(fake::world().mappings, 0);
    EXPECT_EQ(fake::world().openDescriptors, 0);
    fake::world().cards[0].crtcs[1].modeValid = true;
    EXPECT_EQ(capture_grab(rgb.data(), rgb.size(), 1, &w, &h), 0);
}

TEST_F(Capture, MappingsAreCachedForFourBuffersAndRenewedEveryTwoSeconds)
{
    auto &card = fake::world().cards[0];
    card.crtcs = {{42, 1, true}};
    for (uint32_t id = 1; id <= 5; id++) {
        auto &fb = card.framebuffers[id];
        fb.width = 4, fb.height = 2, fb.format = VDRM_FORMAT_XRGB8888, fb.pitch = 16;
        fb.memory.assign(32, uint8_t(id));
    }
    std::vector<uint8_t> rgb(4 * 2 * 3);
    int w, h;
    auto show = [&](uint32_t id) {
        card.crtcs[0].fb = id;
        EXPECT_EQ(capture_grab(rgb.data(), rgb.size(), 1, &w, &h), 0);
        EXPECT_EQ(rgb[2], uint8_t(id)) << "buffer " << id; // blue from byte 0
    };

    // A client flipping between four buffers is followed without describing them again.
    for (uint32_t id = 1; id <= 4; id++)
        show(id);
    EXPECT_EQ(fake::world().getfb2Calls, 4);
    EXPECT_EQ(fake::world().mappings, 4);
    for (uint32_t id = 1; id <= 4; id++)
        show(id);
    EXPECT_EQ(fake::world().getfb2Calls, 4);

    // A fifth buffer evicts the oldest.
    show(5);
    EXPECT_EQ(fake::world().mappings, 4);
    show(2);
    EXPECT_EQ(fake::world().getfb2Calls, 5);
    show(1);
    EXPECT_EQ(fake::world().getfb2Calls, 6);

    // After two seconds every mapping is renewed.
    fake::advanceMs(2001);
    show(1);
    EXPECT_EQ(fake::world().getfb2Calls, 7);
    EXPECT_EQ(fake::world().mappings, 1);
    EXPECT_TRUE(fake::world().liveHandles.empty());
}

TEST_F(Capture, SmallFrameBufferIsOutOfMemory)
{
    display(8, 4, VDRM_FORMAT_XRGB8888, 4);
    std::vector<uint8_t> rgb(8 * 4 * 3 - 1);
    int w, h;
    EXPECT_EQ(capture_grab(rgb.data(), rgb.size(), 1, &w, &h), CAPTURE_NO_MEMORY);
}

TEST(CaptureText, EveryStatusHasItsText)
{
    const std::pair<int, const char *> cases[] = {
        {-1, "no lit display found under /dev/dri"},
        {-2, "the framebuffer can't be read (needs root)"},
        {-3, "unsupported framebuffer format (tiled, or not RGB)"},
        {-4, "the framebuffer can't be mapped"},
        {-5, "out of memory"},
        {-6, "the framebuffer went away"},
        {0, "capture failed"},
        {-7, "capture failed"},
        {3, "capture failed"},
    };
    for (auto [status, text] : cases)
        EXPECT_STREQ(capture_error_text(status), text) << status;
}
