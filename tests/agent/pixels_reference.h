/*
 * Pixel conversion written out one pixel at a time from the format table,
 * and a checker that compares the agent's conversion with it over rows of
 * every length that exercises a SIMD round and its tail, for every format.
 * Used by the host tests and by a check program run on ARM.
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
static inline int check_pixels(void)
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

#endif
