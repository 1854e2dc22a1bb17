#include "AgentStream.h"

#include <png.h>

#include <cstdint>
#include <cstring>

namespace {

// A decimal field as the agent's printf writes it: digits only, no sign, no
// leading zero, within 64 bits.
std::optional<uint64_t> decimal(const std::string &text)
{
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const uint64_t digit = uint64_t(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The fields of a line separated by single spaces; an empty field marks a doubled, leading or trailing space.
std::vector<std::string> fields(const std::string &line)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        size_t space = line.find(' ', from);
        out.push_back(line.substr(from, space == std::string::npos ? std::string::npos : space - from));
        if (space == std::string::npos)
            return out;
        from = space + 1;
    }
}

constexpr uint64_t pngMax = 8388608;

} // namespace

AgentStream parseAgentStream(const std::string &bytes)
{
    AgentStream s;
    size_t pos = 0;
    auto line = [&](std::string &out) {
        size_t nl = bytes.find('\n', pos);
        if (nl == std::string::npos)
            return false;
        out = bytes.substr(pos, nl - pos);
        pos = nl + 1;
        return true;
    };
    std::string text;
    if (!line(text) || text != "VANTLER 1") {
        s.error = "no header";
        return s;
    }
    s.header = true;
    while (pos < bytes.size()) {
        if (!line(text)) {
            s.error = "record line cut short";
            return s;
        }
        const auto f = fields(text);
        std::optional<uint64_t> seq, micros, size;
        if (f.size() != 4 || (f[0] != "F" && f[0] != "H") || !(seq = decimal(f[1]))
            || !(micros = decimal(f[2])) || !(size = decimal(f[3]))) {
            s.error = "bad record line: " + text;
            return s;
        }
        AgentRecord r;
        r.kind = f[0][0];
        r.sequence = *seq;
        r.micros = *micros;
        if (r.kind == 'F' ? (*size < 1 || *size > pngMax) : *size != 0) {
            s.error = "bad record size: " + text;
            return s;
        }
        if (s.records.empty() ? (r.kind != 'F' || r.sequence != 0)
                              : (r.sequence != s.records.back().sequence + 1 || r.micros < s.records.back().micros)) {
            s.error = "out of order: " + text;
            return s;
        }
        if (r.kind == 'F') {
            if (bytes.size() - pos < *size) {
                s.error = "frame cut short";
                return s;
            }
            r.png = bytes.substr(pos, *size);
            pos += *size;
        }
        s.records.push_back(r);
    }
    return s;
}

std::optional<DecodedPicture> decodePng(const std::string &png)
{
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return std::nullopt;
    image.format = PNG_FORMAT_RGB;
    DecodedPicture picture;
    picture.width = int(image.width);
    picture.height = int(image.height);
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return picture;
}

std::vector<uint8_t> testPicture(int width, int height, long version)
{
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            uint8_t *p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            p[0] = uint8_t((x * 7 + version * 13) & 255);
            p[1] = uint8_t((y * 5 + version * 3) & 255);
            p[2] = uint8_t((x ^ y) & 255);
        }
    return rgb;
}
