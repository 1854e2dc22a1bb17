/* Exact comparison of byte ranges, the change detection's inner loop. */
#ifndef VANTLER_AGENT_EQUAL_H
#define VANTLER_AGENT_EQUAL_H

#include <stddef.h>

/* 1 when the n bytes at a and b are the same. */
int bytes_equal(const void *a, const void *b, size_t n);

/*
 * For ranges known to differ: the offsets of their first and last differing
 * bytes.
 */
void bytes_difference(const void *a, const void *b, size_t n, size_t *first, size_t *last);

#endif
