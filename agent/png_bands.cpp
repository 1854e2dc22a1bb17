/*
 * The band encoder: a picture's scanlines compressed as independent bands,
 * so that a picture costs in proportion to what changed on the screen.
 *
 * Each band of BAND_ROWS scanlines is a raw deflate stream at level 1 started
 * afresh (no reference reaches into another band) and ended on a full flush,
 * which leaves it byte-aligned; the last band finishes the stream instead.
 * Laid end to end behind the zlib header they are one deflate stream, so the
 * file is the same container as the whole-frame encoder's: one IDAT, filter
 * None on every row. The zlib trailer's Adler-32 and the IDAT's CRC-32 are
 * combined from each band's own, so a band that did not change costs one
 * copy of its compressed bytes.
 *
 * Everything is allocated when the picture size is first seen (deflate's
 * state once); a steady stream of frames allocates nothing.
 */
#include <stdlib.h>
#include <string.h>

#include "bands.h"
#include "png_writer.h"
#include "zlib_binding.h"

/* One band's compressed bytes and what the file needs of them. */
struct band_slot {
    size_t offset;   /* in the slots block */
    size_t capacity; /* room for the band however it compresses */
    size_t length;   /* compressed bytes */
    uint32_t raw;    /* scanline bytes */
    uint32_t adler;  /* Adler-32 of the scanlines */
    uint32_t crc;    /* CRC-32 of the compressed bytes */
    int valid;
};

struct band_encoder {
    int width, height, bands; /* the layout the slots are made for; 0 while there is none */
    struct band_slot slot[BAND_MAX];
    uint8_t *slots;
    size_t slots_capacity;
    uint8_t *scan; /* one band's scanlines */
    size_t scan_capacity;
    uint8_t *file;
    size_t file_capacity;
    struct zlib_stream stream;
    int stream_state; /* 0 not made yet, 1 ready, -1 deflate would not start */
};

static struct band_encoder enc;

static const int band_level = 1;
static const int raw_window_bits = -15;
static const int band_mem_level = 8;
/* zlib only checks that the major version matches its own. */
static const char zlib_abi_version[] = "1.2.11";
/* The zlib header compress2 writes at level 1: deflate, 32 KiB window, fastest. */
static const uint8_t zlib_head[2] = {0x78, 0x01};

static int grow(uint8_t **block, size_t *capacity, size_t size)
{
    if (*capacity >= size)
        return 1;
    free(*block);
    *block = (uint8_t *)malloc(size);
    *capacity = *block ? size : 0;
    return *block != NULL;
}

static int stream_ready(const struct zlib_functions *z)
{
    if (enc.stream_state == 0) {
        memset(&enc.stream, 0, sizeof enc.stream);
        enc.stream_state = z->deflate_init2(&enc.stream, band_level, ZLIB_DEFLATED, raw_window_bits, band_mem_level,
                                            0, zlib_abi_version, (int)sizeof enc.stream) == ZLIB_OK
                               ? 1
                               : -1;
    }
    return enc.stream_state == 1;
}

/* Lays the slots out for a W x H picture; 0 when memory is short. */
static int layout(const struct zlib_functions *z, int width, int height)
{
    if (enc.width == width && enc.height == height)
        return 1;
    enc.width = enc.height = enc.bands = 0;
    const size_t line = (size_t)width * 3 + 1;
    const int bands = bands_count(height);
    size_t total = 0;
    for (int k = 0; k < bands; k++) {
        int rows = height - k * BAND_ROWS < BAND_ROWS ? height - k * BAND_ROWS : BAND_ROWS;
        struct band_slot *s = &enc.slot[k];
        s->raw = (uint32_t)((size_t)rows * line);
        /* compress2's bound, and room for the flush's empty stored block. */
        s->capacity = (size_t)z->compress_bound(s->raw) + 16;
        s->offset = total;
        s->length = 0;
        s->valid = 0;
        total += s->capacity;
    }
    if (!grow(&enc.slots, &enc.slots_capacity, total) || !grow(&enc.scan, &enc.scan_capacity, BAND_ROWS * line) ||
        !grow(&enc.file, &enc.file_capacity, total + sizeof zlib_head + 4 + PNG_OVERHEAD))
        return 0;
    enc.width = width;
    enc.height = height;
    enc.bands = bands;
    return 1;
}

static int compress_band(const struct zlib_functions *z, const uint8_t *rgb, int k)
{
    struct band_slot *s = &enc.slot[k];
    const size_t row = (size_t)enc.width * 3;
    const int top = k * BAND_ROWS;
    const int rows = (int)(s->raw / (row + 1));
    for (int y = 0; y < rows; y++) {
        uint8_t *line = enc.scan + (size_t)y * (row + 1);
        line[0] = 0; /* filter type None */
        memcpy(line + 1, rgb + (size_t)(top + y) * row, row);
    }

    s->valid = 0;
    if (z->deflate_reset(&enc.stream) != ZLIB_OK)
        return 0;
    uint8_t *out = enc.slots + s->offset;
    enc.stream.next_in = enc.scan;
    enc.stream.avail_in = s->raw;
    enc.stream.next_out = out;
    enc.stream.avail_out = (unsigned)s->capacity;
    const int last = k == enc.bands - 1;
    int status = z->deflate(&enc.stream, last ? ZLIB_FINISH : ZLIB_FULL_FLUSH);
    /* A flush that filled the output may not be complete: never trust it. */
    if (last ? status != ZLIB_STREAM_END
             : status != ZLIB_OK || enc.stream.avail_in != 0 || enc.stream.avail_out == 0)
        return 0;
    s->length = s->capacity - enc.stream.avail_out;
    s->adler = (uint32_t)z->adler32(1, enc.scan, s->raw);
    s->crc = (uint32_t)z->crc32(0, out, (unsigned)s->length);
    s->valid = 1;
    return 1;
}

static void put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

/* The file from the slots; its length. */
static size_t assemble(const struct zlib_functions *z)
{
    uint8_t *data = enc.file + PNG_HEAD_SIZE;
    memcpy(data, zlib_head, sizeof zlib_head);
    size_t n = sizeof zlib_head;
    z_ulong crc = z->crc32(z->crc32(0, (const unsigned char *)"IDAT", 4), zlib_head, sizeof zlib_head);
    z_ulong adler = 1; /* of nothing */
    for (int k = 0; k < enc.bands; k++) {
        const struct band_slot *s = &enc.slot[k];
        memcpy(data + n, enc.slots + s->offset, s->length);
        n += s->length;
        crc = z->crc32_combine(crc, s->crc, (long)s->length);
        adler = k == 0 ? s->adler : z->adler32_combine(adler, s->adler, (long)s->raw);
    }
    put32(data + n, (uint32_t)adler);
    crc = z->crc32(crc, data + n, 4);
    n += 4;
    png_put_head(enc.file, enc.width, enc.height, (uint32_t)n);
    png_put_tail(enc.file, (uint32_t)n, (uint32_t)crc);
    return n + PNG_OVERHEAD;
}

static void forget_bands(void)
{
    for (int k = 0; k < enc.bands; k++)
        enc.slot[k].valid = 0;
}

const uint8_t *png_encode_bands(const uint8_t *rgb, int width, int height, const uint8_t *changed, size_t *length)
{
    if (width <= 0 || height <= 0 || height > BAND_MAX * BAND_ROWS)
        return NULL;
    const struct zlib_functions *z = zlib_load();
    if (!zlib_has_bands() || !stream_ready(z) || !layout(z, width, height))
        return png_encode_frame(rgb, width, height, band_level, length);
    for (int k = 0; k < enc.bands; k++) {
        if ((!changed || changed[k] || !enc.slot[k].valid) && !compress_band(z, rgb, k)) {
            /* The slots now hold parts of two pictures: none of them is kept. */
            forget_bands();
            return png_encode_frame(rgb, width, height, band_level, length);
        }
    }
    *length = assemble(z);
    return enc.file;
}
