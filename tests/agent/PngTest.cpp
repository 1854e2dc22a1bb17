// The PNG writer and CRC-32, in process.
#include "AgentStream.h"

#include "png_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>

namespace {

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::string encode(const std::vector<uint8_t> &rgb, int w, int h)
{
    size_t length = 0;
    uint8_t *png = png_encode(rgb.data(), w, h, 1, &length);
    if (!png)
        return {};
    std::string bytes(reinterpret_cast<char *>(png), length);
    free(png);
    return bytes;
}

} // namespace

TEST(Png, EncodedPicturesDecodeToExactlyTheInputPixels)
{
    ASSERT_TRUE(png_zlib_check());
    const std::pair<int, int> sizes[] = {{1, 1}, {3, 2}, {1, 7}, {1280, 800}};
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        auto rgb = testPicture(w, h, 5);
        auto png = encode(rgb, w, h);
        ASSERT_FALSE(png.empty());
        auto decoded = decodePng(png);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, w);
        EXPECT_EQ(decoded->height, h);
        EXPECT_TRUE(decoded->rgb == rgb);
    }
}

TEST(Png, LayoutIsSignatureIhdrOneIdatIend)
{
    const std::vector<uint8_t> pixel = {10, 20, 30};
    auto png = encode(pixel, 1, 1);
    const auto *p = reinterpret_cast<const uint8_t *>(png.data());
    ASSERT_GE(png.size(), 57u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(be32(p + 8), 13u);
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(p + 16), 1u);
    EXPECT_EQ(be32(p + 20), 1u);
    EXPECT_EQ(png.substr(24, 5), std::string("\x08\x02\x00\x00\x00", 5));
    EXPECT_EQ(be32(p + 29), crc32(0, p + 12, 17));

    const uint32_t n = be32(p + 33);
    EXPECT_EQ(png.size(), n + 57u);
    EXPECT_EQ(png.substr(37, 4), "IDAT");
    EXPECT_EQ(be32(p + 41 + n), crc32(0, p + 37, n + 4));
    EXPECT_EQ(png.substr(45 + n), std::string("\x00\x00\x00\x00IEND\xAE\x42\x60\x82", 12));

    // One scanline: filter byte None, then the pixel.
    uint8_t scan[16];
    uLongf scanLength = sizeof scan;
    ASSERT_EQ(uncompress(scan, &scanLength, p + 41, n), Z_OK);
    EXPECT_EQ(scanLength, 4u);
    EXPECT_EQ(std::vector<uint8_t>(scan, scan + 4), (std::vector<uint8_t>{0, 10, 20, 30}));
}

TEST(Png, FramesReuseTheWritersBlocksAcrossSizes)
{
    // Growing, shrinking and growing past the first size; every PNG is the
    // one png_encode makes, and a repeated size writes into the same block.
    const std::pair<int, int> sizes[] = {{640, 400}, {1, 1}, {3, 2}, {640, 400}, {1280, 800}, {1280, 800}, {7, 5}};
    const uint8_t *previous = nullptr;
    std::pair<int, int> previousSize{0, 0};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        auto [w, h] = sizes[i];
        SCOPED_TRACE(std::to_string(i) + ": " + std::to_string(w) + "x" + std::to_string(h));
        auto rgb = testPicture(w, h, long(i));
        size_t length = 0;
        const uint8_t *png = png_encode_frame(rgb.data(), w, h, 1, &length);
        ASSERT_NE(png, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(png), length), encode(rgb, w, h));
        if (sizes[i] == previousSize)
            EXPECT_EQ(png, previous);
        previous = png;
        previousSize = sizes[i];
    }

    // A refused picture leaves the kept blocks usable.
    size_t length = 0;
    const std::vector<uint8_t> pixel = {1, 2, 3};
    EXPECT_EQ(png_encode_frame(pixel.data(), 0, 1, 1, &length), nullptr);
    const uint8_t *png = png_encode_frame(pixel.data(), 1, 1, 1, &length);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(png), length), encode(pixel, 1, 1));
}

TEST(Png, EmptyPicturesAreRefused)
{
    const std::vector<uint8_t> pixel = {1, 2, 3};
    size_t length = 99;
    EXPECT_EQ(png_encode(pixel.data(), 0, 1, 1, &length), nullptr);
    EXPECT_EQ(png_encode(pixel.data(), 1, 0, 1, &length), nullptr);
    EXPECT_EQ(png_encode(pixel.data(), -1, 1, 1, &length), nullptr);
}

TEST(Png, Crc32MatchesZlibAndIsZeroForNothing)
{
    auto rgb = testPicture(97, 31, 2);
    EXPECT_EQ(png_crc32(rgb.data(), rgb.size()), crc32(0, rgb.data(), uInt(rgb.size())));
    EXPECT_EQ(png_crc32(rgb.data(), 0), 0u);
}
