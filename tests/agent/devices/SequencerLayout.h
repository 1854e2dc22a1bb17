#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Lays out the instrument application's sequencer objects the way the
// supported build keeps them, in a block of memory at a given address.
struct SequencerLayout {
    struct Signature {
        uint32_t numerator, ticksPerBeat;
        int32_t firstBar;
    };

    uint32_t base = 0x00010000; // image base: type words are relative to it
    uint32_t at = 0x00400000;   // where the block starts
    uint32_t bars = 16;
    int64_t position = 0;
    uint8_t playing = 1;
    uint8_t loop = 1;
    uint32_t loopA = 4, loopB = 8;
    double tempo = 120.004;
    std::vector<Signature> signatures = {{4, 960, 0}};
    int64_t length = -1; // -1: the length the signatures imply

    // Object offsets inside the block.
    static constexpr uint32_t offA = 0x100, offB = 0x400, offP = 0x1000, offC = 0x2000, offD = 0x3000,
                              offE = 0x4000, offHolder = 0x5000, offNodes = 0x6000, size = 0x8000;

    uint32_t address(uint32_t offset) const { return at + offset; }

    int64_t impliedLength() const
    {
        int64_t start = 0;
        for (size_t i = 1; i < signatures.size(); i++)
            start += int64_t(signatures[i].firstBar - signatures[i - 1].firstBar) * signatures[i - 1].numerator *
                     signatures[i - 1].ticksPerBeat;
        const auto &last = signatures.back();
        return start + (int64_t(bars) - last.firstBar) * last.numerator * last.ticksPerBeat;
    }

    std::vector<uint8_t> build() const
    {
        std::vector<uint8_t> m(size, 0);
        auto w32 = [&](uint32_t off, uint32_t v) { std::memcpy(&m[off], &v, 4); };
        auto w64 = [&](uint32_t off, int64_t v) { std::memcpy(&m[off], &v, 8); };
        w32(offA, base + 0x6E08B58);
        w32(offA + 0x68, address(offP));
        w32(offA + 0x78, address(offHolder));
        w32(offB, base + 0x6E45B88);
        w32(offB + 0x68, address(offD));
        w32(offP + 0x210, 0);
        w32(offP + 0x400, address(offC));
        w32(offC, base + 0x6E77558);
        w64(offC + 0xA8, position);
        m[offC + 0x114] = playing;
        w32(offD, base + 0x6E06B08);
        w32(offD + 0x30, address(offE));
        w32(offE, base + 0x6EA1F68);
        w32(offE + 0x100, bars);
        w64(offE + 0x1A8, length >= 0 ? length : impliedLength());
        w32(offE + 0x12C, loopA);
        w32(offE + 0x168, loopB);
        m[offE + 0x258] = loop;
        w32(offE + 0x270, base + 0x6E07100);
        const uint32_t head = address(offE + 0x2D4);
        const size_t n = signatures.size();
        auto node = [&](size_t i) { return address(offNodes + uint32_t(i) * 0x20); };
        w32(offE + 0x2D4, n ? node(0) : head);
        w32(offE + 0x2D8, n ? node(n - 1) : head);
        w32(offE + 0x2DC, uint32_t(n));
        for (size_t i = 0; i < n; i++) {
            uint32_t o = offNodes + uint32_t(i) * 0x20;
            w32(o, i + 1 < n ? node(i + 1) : head);
            w32(o + 4, i ? node(i - 1) : head);
            w32(o + 8, signatures[i].numerator);
            w32(o + 0xC, signatures[i].ticksPerBeat);
            w32(o + 0x10, uint32_t(signatures[i].firstBar));
        }
        std::memcpy(&m[offHolder + 0x58], &tempo, 8);
        return m;
    }
};

// The start of an image of the supported build: an ELF32 ARM header and the
// GNU build-identifier note at file offset 508.
inline std::string supportedImage(const char *buildIdHex, uint8_t machine = 0x28)
{
    std::string image(1024, '\0');
    const char ident[] = {0x7F, 'E', 'L', 'F', 1, 1};
    std::memcpy(&image[0], ident, 6);
    image[18] = char(machine);
    const uint32_t header[3] = {4, 20, 3};
    std::memcpy(&image[508], header, 12);
    std::memcpy(&image[520], "GNU", 4);
    for (int i = 0; i < 20; i++)
        image[524 + size_t(i)] = char(std::stoi(std::string(buildIdHex + 2 * i, 2), nullptr, 16));
    return image;
}
