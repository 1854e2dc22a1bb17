/* PNG encoding and CRC-32 over zlib, which is loaded at run time. */
#ifndef VANTLER_AGENT_PNG_WRITER_H
#define VANTLER_AGENT_PNG_WRITER_H

#include <stddef.h>
#include <stdint.h>

/* Loads libz.so.1 once; 1 when compress2, compressBound and crc32 were all found. */
int png_zlib_check(void);

/* zlib's CRC-32 of the range, started from 0; 0 for an empty range. */
uint32_t png_crc32(const uint8_t *data, size_t length);

/*
 * Encodes a W x H RGB picture (rows top to bottom, no padding) as an 8-bit
 * truecolour PNG at the given zlib level. Returns a malloc'd block the caller
 * frees, with its length in *length, or NULL.
 */
uint8_t *png_encode(const uint8_t *rgb, int width, int height, int level, size_t *length);

/*
 * The same PNG, written into blocks the writer keeps from call to call (grown
 * when a larger picture needs it, never freed), so a stream of frames
 * allocates nothing once its size is settled, whatever the C library's heap
 * tuning. The result stays valid until the next call and is not freed by the
 * caller. Main thread only.
 */
const uint8_t *png_encode_frame(const uint8_t *rgb, int width, int height, int level, size_t *length);

/*
 * The frame's PNG at level 1 with its scanlines compressed band by band (see
 * bands.h): each band is a raw deflate stream of its own ending on a full
 * flush, the last one finishing the stream, and together they are the one
 * zlib stream of the one IDAT. Bands flagged in changed (one flag per band)
 * are compressed anew; the others reuse their bytes from the previous call,
 * which must have been given the same picture in those bands. changed NULL
 * compresses every band. Falls back to png_encode_frame (one compress2 of the
 * whole picture) when zlib lacks what the bands need. Kept blocks, as with
 * png_encode_frame; main thread only.
 */
const uint8_t *png_encode_bands(const uint8_t *rgb, int width, int height, const uint8_t *changed, size_t *length);

/* ---- container pieces shared by the two encoders ---- */

enum {
    PNG_HEAD_SIZE = 41,      /* signature, IHDR, IDAT length and type */
    PNG_OVERHEAD = 57,       /* the head, the IDAT CRC and IEND */
};

/* Writes the signature, IHDR and the IDAT chunk's length n and type. */
void png_put_head(uint8_t *file, int width, int height, uint32_t n);

/* After n bytes of IDAT data: the IDAT CRC given, then IEND. */
void png_put_tail(uint8_t *file, uint32_t n, uint32_t idat_crc);

#endif
