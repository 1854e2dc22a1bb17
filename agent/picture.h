/*
 * The picture of one capture-loop iteration: captured (only what changed on
 * the framebuffer converted), the touch indicator drawn over it, compared band
 * by band with the last picture sent, and encoded with only the changed bands
 * compressed anew.
 */
#ifndef VANTLER_AGENT_PICTURE_H
#define VANTLER_AGENT_PICTURE_H

#include <stddef.h>
#include <stdint.h>

#include "bands.h"
#include "touch.h"

struct picture {
    int w, h;
    /* The capture, as converted; the indicator is drawn over it for a record and taken out again. */
    uint8_t *frame;
    /* The picture of the last frame record, once there is one. */
    uint8_t *previous;
    int sent_any;
    /* Per band: may differ from previous, then does differ. */
    uint8_t changed[BAND_MAX];
    /* The indicator in this picture, and the rows it covered in the last one (row1 < row0: none). */
    struct touch_drawn drawn;
    int indicator_row0, indicator_row1;
};

/* For W x H pictures; 0, or -1 when memory is short. */
int picture_open(struct picture *p, int w, int h);
void picture_close(struct picture *p);

/* Captures into the frame; the capture's status, with the size it captured. */
int picture_capture(struct picture *p, int *w, int *h);

/*
 * Reads the touchscreen and draws the indicator over the frame when touch_fd
 * is open (at now_us), then returns how many bands differ from the last
 * picture sent: 0 for a heartbeat, every band before the first frame record.
 */
int picture_changes(struct picture *p, int touch_fd, uint64_t now_us);

/* The PNG of the frame as it is now; kept by the encoder, NULL when encoding failed. */
const uint8_t *picture_encode(struct picture *p, size_t *length);

/* After the record (sent: a frame record was written): the sent picture is remembered, the indicator taken out. */
void picture_done(struct picture *p, int sent);

#endif
