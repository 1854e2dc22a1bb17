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

#endif
