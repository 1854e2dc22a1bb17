/*
 * Our own PNG writer: signature, IHDR, one IDAT, IEND. Every row uses filter
 * type None, so the only per-pixel work is one copy. This file has the
 * container and the whole-frame encoder (one compress2); png_bands.cpp has
 * the band encoder the capture loop uses where zlib allows.
 */
#include "png_writer.h"

#include <stdlib.h>
#include <string.h>

#include "zlib_binding.h"

int png_zlib_check(void)
{
    const struct zlib_functions *z = zlib_load();
    return z->compress2 && z->compress_bound && z->crc32;
}

static uint32_t crc_chain(uint32_t crc, const uint8_t *data, size_t length)
{
    const struct zlib_functions *z = zlib_load();
    const size_t piece_max = (size_t)1 << 30;
    while (length > 0) {
        size_t piece = length < piece_max ? length : piece_max;
        crc = (uint32_t)z->crc32(crc, data, (unsigned int)piece);
        data += piece;
        length -= piece;
    }
    return crc;
}

uint32_t png_crc32(const uint8_t *data, size_t length)
{
    if (length == 0 || !zlib_load()->crc32)
        return 0;
    return crc_chain(0, data, length);
}

static void put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

void png_put_head(uint8_t *file, int width, int height, uint32_t n)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    memcpy(file, signature, 8);
    put32(file + 8, 13);
    memcpy(file + 12, "IHDR", 4);
    put32(file + 16, (uint32_t)width);
    put32(file + 20, (uint32_t)height);
    file[24] = 8; /* bit depth */
    file[25] = 2; /* truecolour RGB */
    file[26] = 0;
    file[27] = 0;
    file[28] = 0;
    put32(file + 29, crc_chain(0, file + 12, 17));
    put32(file + 33, n);
    memcpy(file + 37, "IDAT", 4);
}

void png_put_tail(uint8_t *file, uint32_t n, uint32_t idat_crc)
{
    uint8_t *p = file + PNG_HEAD_SIZE + n;
    put32(p, idat_crc);
    put32(p + 4, 0);
    memcpy(p + 8, "IEND", 4);
    put32(p + 12, crc_chain(0, p + 8, 4));
}

/* A block that only grows. Its content is not kept, so growing never holds the old and the new block at once. */
static int grow(uint8_t **block, size_t *capacity, size_t size)
{
    if (*capacity >= size)
        return 1;
    free(*block);
    *block = (uint8_t *)malloc(size);
    *capacity = *block ? size : 0;
    return *block != NULL;
}

struct png_blocks {
    uint8_t *scan;
    size_t scan_capacity;
    uint8_t *file;
    size_t file_capacity;
};

/* Encodes into the blocks, growing them as needed; the PNG's length, or 0. */
static size_t encode(const uint8_t *rgb, int width, int height, int level, struct png_blocks *b)
{
    if (!png_zlib_check() || width <= 0 || height <= 0)
        return 0;
    const struct zlib_functions *z = zlib_load();

    size_t row = (size_t)width * 3;
    size_t scan_size = (size_t)height * (row + 1);
    if (!grow(&b->scan, &b->scan_capacity, scan_size))
        return 0;
    uint8_t *scan = b->scan;
    for (int y = 0; y < height; y++) {
        uint8_t *line = scan + (size_t)y * (row + 1);
        line[0] = 0; /* filter type None */
        memcpy(line + 1, rgb + (size_t)y * row, row);
    }

    z_ulong bound = z->compress_bound((z_ulong)scan_size);
    if (!grow(&b->file, &b->file_capacity, (size_t)bound + PNG_OVERHEAD))
        return 0;
    uint8_t *file = b->file;

    z_ulong n = bound;
    if (z->compress2(file + PNG_HEAD_SIZE, &n, scan, (z_ulong)scan_size, level) != ZLIB_OK)
        return 0;
    png_put_head(file, width, height, (uint32_t)n);
    png_put_tail(file, (uint32_t)n, crc_chain(0, file + 37, (size_t)n + 4));
    return (size_t)n + PNG_OVERHEAD;
}

uint8_t *png_encode(const uint8_t *rgb, int width, int height, int level, size_t *length)
{
    struct png_blocks b = {NULL, 0, NULL, 0};
    size_t n = encode(rgb, width, height, level, &b);
    free(b.scan);
    if (n == 0) {
        free(b.file);
        return NULL;
    }
    *length = n;
    return b.file;
}

const uint8_t *png_encode_frame(const uint8_t *rgb, int width, int height, int level, size_t *length)
{
    static struct png_blocks kept = {NULL, 0, NULL, 0};
    size_t n = encode(rgb, width, height, level, &kept);
    if (n == 0)
        return NULL;
    *length = n;
    return kept.file;
}
