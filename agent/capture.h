/* Framebuffer capture: the lit DRM framebuffer, converted to RGB and turned to landscape. */
#ifndef VANTLER_AGENT_CAPTURE_H
#define VANTLER_AGENT_CAPTURE_H

#include <stddef.h>
#include <stdint.h>

enum {
    CAPTURE_NO_DISPLAY = -1,
    CAPTURE_NEEDS_ROOT = -2,
    CAPTURE_UNSUPPORTED = -3,
    CAPTURE_MAP_FAILED = -4,
    CAPTURE_NO_MEMORY = -5,
    CAPTURE_GONE = -6,
};

/* Finds and maps the lit framebuffer; on success *w and *h are the picture size after rotation. */
int capture_probe(int *w, int *h);

/* Fills rgb (size bytes) with the current picture, taking every scale-th row and pixel (1..4). */
int capture_grab(uint8_t *rgb, size_t size, int scale, int *w, int *h);

/*
 * The picture at scale 1 into rgb, in proportion to what changed: the
 * framebuffer is compared with a copy of what the last call converted, and
 * only the bands (bands.h) where it differs are converted anew into rgb and
 * flagged in changed (one flag per band, set or cleared); the others are left
 * as the last call left them, so rgb must come back holding what this call
 * left in it. The first call, a call after the framebuffer's size or format
 * changed, and a call without memory for the copy convert and flag every band.
 */
int capture_grab_bands(uint8_t *rgb, size_t size, uint8_t *changed, int *w, int *h);

/* For a new picture block: the next capture_grab_bands converts and flags everything. */
void capture_forget_picture(void);

/* The text for a status; 0 and unknown statuses give "capture failed". */
const char *capture_error_text(int status);

/* Whole milliseconds the last successful capture took. */
unsigned capture_last_ms(void);

#endif
