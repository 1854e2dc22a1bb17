/*
 * Change detection by comparing bands of rows with the picture last sent:
 * exact, so no collision can hide a change, and only over the bands that may
 * have changed.
 */
#include "bands.h"

#include <string.h>

#include "equal.h"

void bands_mark_rows(uint8_t *changed, int first, int last)
{
    for (int b = first / BAND_ROWS; first <= last && b <= last / BAND_ROWS; b++)
        changed[b] = 1;
}

int bands_compare(const uint8_t *picture, const uint8_t *previous, int width, int height, uint8_t *changed)
{
    const size_t row = (size_t)width * 3;
    int count = 0;
    for (int b = 0, top = 0; top < height; b++, top += BAND_ROWS) {
        if (!changed[b])
            continue;
        int rows = height - top < BAND_ROWS ? height - top : BAND_ROWS;
        size_t at = (size_t)top * row;
        changed[b] = !bytes_equal(picture + at, previous + at, (size_t)rows * row);
        count += changed[b];
    }
    return count;
}

void bands_copy(uint8_t *previous, const uint8_t *picture, int width, int height, const uint8_t *changed)
{
    const size_t row = (size_t)width * 3;
    for (int b = 0, top = 0; top < height; b++, top += BAND_ROWS) {
        if (!changed[b])
            continue;
        int rows = height - top < BAND_ROWS ? height - top : BAND_ROWS;
        memcpy(previous + (size_t)top * row, picture + (size_t)top * row, (size_t)rows * row);
    }
}
