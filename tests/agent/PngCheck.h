#pragma once

// A strict check of the agent's PNG files, independent of the agent's
// writer: every chunk's CRC-32 recomputed, exactly IHDR, one IDAT and IEND in
// that order with nothing after, 8-bit RGB without interlace, the zlib stream
// inflated by zlib with its Adler-32 checked (and recomputed here), every
// scanline's filter byte None, and not a byte more or less of image data.
// zlib is loaded at run time, so the same check runs on ARM under qemu-arm.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CheckedPng {
    std::string error; // empty when the file passed
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

CheckedPng checkPng(const uint8_t *png, size_t size);

inline CheckedPng checkPng(const std::string &png)
{
    return checkPng(reinterpret_cast<const uint8_t *>(png.data()), png.size());
}
