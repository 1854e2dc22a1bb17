/* Framebuffer pixels to RGB: the accepted DRM formats and their conversion. */
#ifndef VANTLER_AGENT_PIXELS_H
#define VANTLER_AGENT_PIXELS_H

#include <stddef.h>
#include <stdint.h>

/* Bytes per pixel of an accepted format (AR24, XR24, AB24, XB24, RG16); 0 for any other. */
int pixels_bytes(uint32_t format);

/*
 * Converts count pixels of a row, taking every step-th pixel, into RGB
 * triples placed dst_step bytes apart (3 for a packed row).
 */
void pixels_convert(const uint8_t *src, uint32_t format, int count, int step, uint8_t *dst, size_t dst_step);

/*
 * Converts a block of rows turned a quarter clockwise: pixel n of source row
 * i (rows src_pitch bytes apart, count pixels each) becomes pixel rows-1-i of
 * destination row n (rows dst_pitch bytes apart; dst is the block's first
 * destination pixel). The work goes in small tiles so that reads and writes
 * stay within a few cache lines.
 */
void pixels_convert_turned(const uint8_t *src, size_t src_pitch, int rows, int count, uint32_t format,
                           uint8_t *dst, size_t dst_pitch);

#endif
