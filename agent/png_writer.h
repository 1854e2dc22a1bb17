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

#endif
