/*
 * Bands of picture rows: the unit in which a picture is compared with the
 * last one sent and in which its scanlines are compressed.
 */
#ifndef VANTLER_AGENT_BANDS_H
#define VANTLER_AGENT_BANDS_H

#include <stdint.h>

enum {
    BAND_ROWS = 16,
    /* Bands of the tallest picture the agent takes (2048 rows). */
    BAND_MAX = (2048 + BAND_ROWS - 1) / BAND_ROWS,
};

/* Bands of a picture H rows high; the last one may be shorter. */
static inline int bands_count(int height)
{
    return (height + BAND_ROWS - 1) / BAND_ROWS;
}

/* Flags the bands that hold rows first..last (none when last < first). */
void bands_mark_rows(uint8_t *changed, int first, int last);

/*
 * Of the bands flagged in changed, leaves flagged those where the W x H RGB
 * picture differs in any byte from previous and clears the others; returns
 * how many stay flagged. Bands not flagged are not looked at.
 */
int bands_compare(const uint8_t *picture, const uint8_t *previous, int width, int height, uint8_t *changed);

/* Copies the flagged bands of picture into previous. */
void bands_copy(uint8_t *previous, const uint8_t *picture, int width, int height, const uint8_t *changed);

#endif
