#include "AgentStream.h"

#include <png.h>

#include <cstring>
#include <sstream>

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
        AgentRecord r;
        unsigned long long seq, micros, size;
        char kind;
        char tail;
        if (sscanf(text.c_str(), "%c %llu %llu %llu%c", &kind, &seq, &micros, &size, &tail) != 4) {
            s.error = "bad record line: " + text;
            return s;
        }
        r.kind = kind;
        r.sequence = seq;
        r.micros = micros;
        if (kind == 'F') {
            if (bytes.size() - pos < size) {
                s.error = "frame cut short";
                return s;
            }
            r.png = bytes.substr(pos, size);
            pos += size;
        } else if (kind != 'H' || size != 0) {
            s.error = "bad record: " + text;
            return s;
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
