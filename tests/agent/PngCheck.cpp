#include "PngCheck.h"

#include "zlib_binding.h"

#include <dlfcn.h>
#include <string.h>

namespace {

uint32_t bigEndian32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t crc32Of(const uint8_t *data, size_t size)
{
    static uint32_t table[256];
    if (!table[1])
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t c = n;
            for (int k = 0; k < 8; k++)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; i++)
        c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t adler32Of(const uint8_t *data, size_t size)
{
    // Sums reduced every 5552 bytes, the most that cannot overflow 32 bits.
    uint32_t a = 1, b = 0;
    while (size > 0) {
        size_t n = size < 5552 ? size : 5552;
        size -= n;
        while (n--) {
            a += *data++;
            b += a;
        }
        a %= 65521, b %= 65521;
    }
    return b << 16 | a;
}

struct Inflater {
    int (*init)(zlib_stream *, int, const char *, int) = nullptr;
    int (*run)(zlib_stream *, int) = nullptr;
    int (*end)(zlib_stream *) = nullptr;
    Inflater()
    {
        void *z = dlopen("libz.so.1", RTLD_NOW);
        if (!z)
            return;
        init = reinterpret_cast<int (*)(zlib_stream *, int, const char *, int)>(dlsym(z, "inflateInit2_"));
        run = reinterpret_cast<int (*)(zlib_stream *, int)>(dlsym(z, "inflate"));
        end = reinterpret_cast<int (*)(zlib_stream *)>(dlsym(z, "inflateEnd"));
    }
};

CheckedPng failed(std::string why)
{
    CheckedPng result;
    result.error = std::move(why);
    return result;
}

} // namespace

CheckedPng checkPng(const uint8_t *png, size_t size)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (size < 8 || memcmp(png, signature, 8) != 0)
        return failed("no PNG signature");

    std::vector<std::string> types;
    const uint8_t *ihdr = nullptr, *idat = nullptr;
    size_t idatSize = 0, at = 8;
    while (at < size) {
        if (size - at < 12)
            return failed("a chunk cut short at byte " + std::to_string(at));
        const size_t length = bigEndian32(png + at);
        if (length > size - at - 12)
            return failed("a chunk longer than the file at byte " + std::to_string(at));
        const std::string type(reinterpret_cast<const char *>(png + at + 4), 4);
        if (crc32Of(png + at + 4, length + 4) != bigEndian32(png + at + 8 + length))
            return failed("the CRC of chunk " + type + " at byte " + std::to_string(at) + " is wrong");
        if (type == "IHDR")
            ihdr = png + at + 8;
        if (type == "IDAT")
            idat = png + at + 8, idatSize = length;
        if (type == "IEND" && length != 0)
            return failed("IEND with data");
        types.push_back(type);
        at += 12 + length;
        if (type == "IEND" && at != size)
            return failed("bytes after IEND");
    }
    if (types != std::vector<std::string>{"IHDR", "IDAT", "IEND"}) {
        std::string seen;
        for (const auto &t : types)
            seen += t + " ";
        return failed("chunks are " + seen + "rather than IHDR IDAT IEND");
    }
    if (bigEndian32(png + 8) != 13)
        return failed("IHDR is not 13 bytes");
    const uint32_t width = bigEndian32(ihdr), height = bigEndian32(ihdr + 4);
    if (width == 0 || height == 0 || width > 2048 || height > 2048)
        return failed("a size of " + std::to_string(width) + "x" + std::to_string(height));
    if (memcmp(ihdr + 8, "\x08\x02\x00\x00\x00", 5) != 0)
        return failed("not 8-bit RGB, deflate, filter method 0, no interlace");

    static const Inflater inflater;
    if (!inflater.init || !inflater.run || !inflater.end)
        return failed("no zlib to inflate with");
    const size_t line = size_t(width) * 3 + 1;
    std::vector<uint8_t> scan(line * height + 1); // one byte more: inflate must not fill it
    zlib_stream s;
    memset(&s, 0, sizeof s);
    if (inflater.init(&s, 15, "1.2.11", int(sizeof s)) != ZLIB_OK)
        return failed("inflateInit2 refused");
    s.next_in = idat, s.avail_in = unsigned(idatSize);
    s.next_out = scan.data(), s.avail_out = unsigned(scan.size());
    const int status = inflater.run(&s, ZLIB_FINISH); // checks the zlib header and the Adler-32
    const unsigned leftIn = s.avail_in, leftOut = s.avail_out;
    inflater.end(&s);
    if (status != ZLIB_STREAM_END)
        return failed("inflate ended with " + std::to_string(status) + (s.msg ? std::string(": ") + s.msg : ""));
    if (leftIn != 0)
        return failed(std::to_string(leftIn) + " bytes of IDAT after the zlib stream");
    if (leftOut != 1)
        return failed("image data of " + std::to_string(scan.size() - leftOut) + " bytes, not " +
                      std::to_string(line * height));
    if (adler32Of(scan.data(), line * height) != bigEndian32(idat + idatSize - 4))
        return failed("the Adler-32 does not match the image data");

    CheckedPng result;
    result.width = int(width), result.height = int(height);
    result.rgb.resize(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; y++) {
        if (scan[y * line] != 0)
            return failed("row " + std::to_string(y) + " has filter type " + std::to_string(scan[y * line]));
        memcpy(&result.rgb[size_t(y) * width * 3], &scan[y * line + 1], line - 1);
    }
    return result;
}
