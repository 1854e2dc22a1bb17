#include "picture.h"

#include <stdlib.h>
#include <string.h>

#include "capture.h"
#include "png_writer.h"

int picture_open(struct picture *p, int w, int h)
{
    memset(p, 0, sizeof *p);
    p->w = w;
    p->h = h;
    p->indicator_row1 = -1;
    p->drawn.row1 = -1;
    p->frame = (uint8_t *)malloc((size_t)w * (size_t)h * 3);
    p->previous = (uint8_t *)malloc((size_t)w * (size_t)h * 3);
    if (!p->frame || !p->previous) {
        picture_close(p);
        return -1;
    }
    /* The capture converts only what changed into the frame: this frame is new. */
    capture_forget_picture();
    return 0;
}

void picture_close(struct picture *p)
{
    free(p->frame);
    free(p->previous);
    p->frame = p->previous = NULL;
}

int picture_capture(struct picture *p, int *w, int *h)
{
    return capture_grab_bands(p->frame, (size_t)p->w * (size_t)p->h * 3, p->changed, w, h);
}

int picture_changes(struct picture *p, int touch_fd, uint64_t now_us)
{
    p->drawn.row0 = 0;
    p->drawn.row1 = -1;
    if (touch_fd >= 0) {
        touch_display_read(touch_fd, now_us);
        touch_display_draw_over(p->frame, p->w, p->h, now_us, &p->drawn);
    }
    if (!p->sent_any)
        return bands_count(p->h);
    /*
     * The bands that may differ: where the framebuffer changed, where the
     * indicator is and where it was. Every other band is the last picture
     * sent, unchanged; these are compared with it exactly.
     */
    bands_mark_rows(p->changed, p->drawn.row0, p->drawn.row1);
    bands_mark_rows(p->changed, p->indicator_row0, p->indicator_row1);
    return bands_compare(p->frame, p->previous, p->w, p->h, p->changed);
}

const uint8_t *picture_encode(struct picture *p, size_t *length)
{
    return png_encode_bands(p->frame, p->w, p->h, p->sent_any ? p->changed : NULL, length);
}

void picture_done(struct picture *p, int sent)
{
    if (sent && p->sent_any)
        bands_copy(p->previous, p->frame, p->w, p->h, p->changed);
    else if (sent)
        memcpy(p->previous, p->frame, (size_t)p->w * (size_t)p->h * 3);
    p->sent_any |= sent;
    if (p->drawn.row1 >= p->drawn.row0)
        touch_display_restore(p->frame, p->w, &p->drawn);
    p->indicator_row0 = p->drawn.row0;
    p->indicator_row1 = p->drawn.row1;
}
