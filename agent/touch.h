/*
 * The touchscreen: remote touch from input records, the touch indicator drawn
 * into pictures, and the control tick that reads input records from stdin.
 */
#ifndef VANTLER_AGENT_TOUCH_H
#define VANTLER_AGENT_TOUCH_H

#include <stdint.h>

/* Opens the touchscreen read-only for the indicator; reports by a status line. Returns the handle or -1. */
int touch_display_open(void);
void touch_display_close(int fd);

/* Feeds the touchscreen's pending events to the tracker. */
void touch_display_read(int fd, uint64_t now_us);

/* Draws the indicator into the W x H RGB picture. */
void touch_display_draw(uint8_t *rgb, int w, int h, uint64_t now_us);

enum { TOUCH_AREA_MAX = 93 };

/* Where the indicator was drawn into a picture, and the pixels it covered there. */
struct touch_drawn {
    int row0, row1, col0, col1; /* row1 < row0 when nothing was drawn */
    uint8_t under[TOUCH_AREA_MAX * TOUCH_AREA_MAX * 3];
};

/* The same, keeping in drawn where it drew and what was there before. */
void touch_display_draw_over(uint8_t *rgb, int w, int h, uint64_t now_us, struct touch_drawn *drawn);

/* Puts back the pixels drawn over, leaving the picture as it was captured. */
void touch_display_restore(uint8_t *rgb, int w, const struct touch_drawn *drawn);

/* Control state: everything closed or zero. */
void control_reset(void);

/* Makes stdin non-blocking and opens the remote touch writer. */
void control_init(void);

/* One tick: bridge polls, then input records. Returns 1 when input has ended. */
int control_tick(int w, int h);

/* Releases held shift and a touch in progress, closes the writer. */
void control_close(void);

#endif
