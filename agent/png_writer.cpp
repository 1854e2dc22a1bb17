/*
 * Our own PNG writer: signature, IHDR, one IDAT made by compress2, IEND.
 * Every row uses filter type None, so the only per-pixel work is one copy.
 */
#include "png_writer.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

/* zlib's own prototypes, so the agent needs no zlib headers to build. */
typedef unsigned long z_ulong;
typedef int (*compress2_fn)(unsigned char *dest, z_ulong *dest_len, const unsigned char *source,
                            z_ulong source_len, int level);
typedef z_ulong (*compress_bound_fn)(z_ulong source_len);
typedef z_ulong (*crc32_fn)(z_ulong crc, const unsigned char *buf, unsigned int len);

struct zlib_binding {
    void *handle;
    compress2_fn compress2;
    compress_bound_fn compress_bound;
    crc32_fn crc32;
};

static struct zlib_binding zlib;
static pthread_once_t zlib_once = PTHREAD_ONCE_INIT;

static void zlib_load(void)
{
    void *handle = dlopen("libz.so.1", RTLD_NOLOAD | RTLD_NOW);
    if (!handle)
        handle = dlopen("libz.so.1", RTLD_NOW);
    if (!handle)
        return;
    zlib.handle = handle; /* never closed */
    zlib.compress_bound = (compress_bound_fn)dlsym(handle, "compressBound");
    zlib.crc32 = (crc32_fn)dlsym(handle, "crc32");
    zlib.compress2 = (compress2_fn)dlsym(handle, "compress2");
}

int png_zlib_check(void)
{
    pthread_once(&zlib_once, zlib_load);
    return zlib.compress2 && zlib.compress_bound && zlib.crc32;
}

static uint32_t crc_chain(uint32_t crc, const uint8_t *data, size_t length)
{
    const size_t piece_max = (size_t)1 << 30;
    while (length > 0) {
        size_t piece = length < piece_max ? length : piece_max;
        crc = (uint32_t)zlib.crc32(crc, data, (unsigned int)piece);
        data += piece;
        length -= piece;
    }
    return crc;
}

uint32_t png_crc32(const uint8_t *data, size_t length)
{
    if (length == 0)
        return 0;
    pthread_once(&zlib_once, zlib_load);
    if (!zlib.crc32)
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
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

    if (!png_zlib_check() || width <= 0 || height <= 0)
        return 0;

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

    z_ulong bound = zlib.compress_bound((z_ulong)scan_size);
    if (!grow(&b->file, &b->file_capacity, (size_t)bound + 57))
        return 0;
    uint8_t *file = b->file;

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

    z_ulong n = bound;
    if (zlib.compress2(file + 41, &n, scan, (z_ulong)scan_size, level) != 0)
        return 0;

    put32(file + 33, (uint32_t)n);
    memcpy(file + 37, "IDAT", 4);
    put32(file + 41 + n, crc_chain(0, file + 37, (size_t)n + 4));
    put32(file + 45 + n, 0);
    memcpy(file + 49 + n, "IEND", 4);
    put32(file + 53 + n, crc_chain(0, file + 49 + n, 4));
    return (size_t)n + 57;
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
