/*
 * Pixel conversion written out one pixel at a time from the format table,
 * and checkers that compare the agent's conversion with it, for every
 * format: rows of every length that exercises a SIMD round and its tail, and
 * turned blocks of every height and width that exercises a SIMD tile and its
 * scalar edges. Used by the host tests and by a check program run on ARM.
 */
#ifndef VANTLER_TEST_PIXELS_REFERENCE_H
#define VANTLER_TEST_PIXELS_REFERENCE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "drm_abi.h"
#include "pixels.h"

static inline void reference_pixel(const uint8_t *p, uint32_t format, uint8_t *rgb)
{
    uint32_t v = (uint32_t)p[0] | (uint32_t)p[1] << 8;
    switch (format) {
    case VDRM_FORMAT_ARGB8888:
    case VDRM_FORMAT_XRGB8888:
        rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
        break;
    case VDRM_FORMAT_ABGR8888:
    case VDRM_FORMAT_XBGR8888:
        rgb[0] = p[0], rgb[1] = p[1], rgb[2] = p[2];
        break;
    case VDRM_FORMAT_RGB565:
        rgb[0] = (uint8_t)(((v >> 11) * 255 * 8457) >> 18);
        rgb[1] = (uint8_t)((((v >> 5) & 63) * 255 * 16645) >> 20);
        rgb[2] = (uint8_t)(((v & 31) * 255 * 8457) >> 18);
        break;
    }
}

/* Returns the number of mismatches, printing the first few. */
static inline int check_rows(void)
{
    static const uint32_t formats[] = {VDRM_FORMAT_ARGB8888, VDRM_FORMAT_XRGB8888, VDRM_FORMAT_ABGR8888,
                                       VDRM_FORMAT_XBGR8888, VDRM_FORMAT_RGB565};
    static const int lengths[] = {1, 7, 8, 9, 15, 16, 17, 33, 1280, 65536};
    static const int steps[] = {1, 2, 3};
    int failures = 0;
    enum { most = 65536 * 3 };
    uint8_t *src = (uint8_t *)malloc((size_t)most * 4);
    uint8_t *got = (uint8_t *)malloc((size_t)most * 3 + 64);
    if (!src || !got)
        return 1;
    /* For RG16 the longest row holds every 16-bit value once. */
    for (int i = 0; i < most * 4; i++)
        src[i] = (uint8_t)(i % 4 == 0 ? i / 4 : i % 4 == 1 ? i / 1024 : i * 37 + 11);
    for (int i = 0; i < 65536; i++)
        src[2 * i] = (uint8_t)i, src[2 * i + 1] = (uint8_t)(i >> 8);
    for (size_t f = 0; f < sizeof formats / sizeof formats[0]; f++) {
        int bpp = pixels_bytes(formats[f]);
        for (size_t l = 0; l < sizeof lengths / sizeof lengths[0]; l++) {
            for (size_t s = 0; s < sizeof steps / sizeof steps[0]; s++) {
                int count = lengths[l], step = steps[s];
                if (count * step > most)
                    continue;
                size_t dst_step = step == 3 ? 9 : 3; /* strided output too */
                memset(got, 0xA5, (size_t)count * dst_step + 64);
                pixels_convert(src, formats[f], count, step, got, dst_step);
                for (int n = 0; n < count; n++) {
                    uint8_t want[3];
                    reference_pixel(src + (size_t)n * (size_t)step * (size_t)bpp, formats[f], want);
                    if (memcmp(want, got + (size_t)n * dst_step, 3) != 0 && failures++ < 5)
                        fprintf(stderr, "format %.4s, %d pixels, step %d: pixel %d is %u %u %u, wanted %u %u %u\n",
                                (const char *)&formats[f], count, step, n, got[n * dst_step],
                                got[n * dst_step + 1], got[n * dst_step + 2], want[0], want[1], want[2]);
                }
                /* Nothing written past the row. */
                size_t end = (size_t)(count - 1) * dst_step + 3;
                if (got[end] != 0xA5 && failures++ < 5)
                    fprintf(stderr, "format %.4s, %d pixels: wrote past the row\n", (const char *)&formats[f], count);
            }
        }
    }
    free(src);
    free(got);
    return failures;
}

/*
 * Turned blocks: a source block of rows x count pixels with padded rows, into
 * a destination picture with a margin on every side that must stay untouched.
 */
static inline int check_turned(void)
{
    static const uint32_t formats[] = {VDRM_FORMAT_ARGB8888, VDRM_FORMAT_XRGB8888, VDRM_FORMAT_ABGR8888,
                                       VDRM_FORMAT_XBGR8888, VDRM_FORMAT_RGB565};
    static const int heights[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 31, 32, 33};
    static const int widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 31, 32, 33, 65, 800};
    enum { margin = 5, pad = 12, most_rows = 33, most_count = 800 };
    const size_t src_pitch = (size_t)most_count * 4 + pad;
    const size_t dst_width = most_rows + 2 * margin, dst_height = most_count + 2 * margin;
    const size_t dst_pitch = dst_width * 3;
    uint8_t *src = (uint8_t *)malloc(src_pitch * most_rows);
    uint8_t *got = (uint8_t *)malloc(dst_pitch * dst_height);
    if (!src || !got)
        return 1;
    unsigned seed = 2463534242u;
    for (size_t i = 0; i < src_pitch * most_rows; i++) {
        seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
        src[i] = (uint8_t)seed;
    }
    int failures = 0;
    for (size_t f = 0; f < sizeof formats / sizeof formats[0]; f++) {
        int bpp = pixels_bytes(formats[f]);
        for (size_t hi = 0; hi < sizeof heights / sizeof heights[0]; hi++) {
            for (size_t wi = 0; wi < sizeof widths / sizeof widths[0]; wi++) {
                int rows = heights[hi], count = widths[wi];
                memset(got, 0xA5, dst_pitch * dst_height);
                uint8_t *dst = got + margin * dst_pitch + margin * 3;
                pixels_convert_turned(src, src_pitch, rows, count, formats[f], dst, dst_pitch);
                for (size_t y = 0; y < dst_height; y++) {
                    for (size_t x = 0; x < dst_width; x++) {
                        const uint8_t *p = got + y * dst_pitch + x * 3;
                        uint8_t want[3] = {0xA5, 0xA5, 0xA5};
                        int n = (int)y - margin, col = (int)x - margin;
                        if (n >= 0 && n < count && col >= 0 && col < rows)
                            reference_pixel(src + (size_t)(rows - 1 - col) * src_pitch + (size_t)n * (size_t)bpp,
                                            formats[f], want);
                        if (memcmp(want, p, 3) != 0 && failures++ < 5)
                            fprintf(stderr,
                                    "format %.4s, turned block of %d rows x %d: destination (%d, %d) is %u %u %u, "
                                    "wanted %u %u %u\n",
                                    (const char *)&formats[f], rows, count, (int)x - margin, (int)y - margin, p[0],
                                    p[1], p[2], want[0], want[1], want[2]);
                    }
                }
            }
        }
    }
    free(src);
    free(got);
    return failures;
}

static inline int check_pixels(void)
{
    return check_rows() + check_turned();
}

#endif
