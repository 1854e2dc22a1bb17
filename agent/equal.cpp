/*
 * Exact comparison of byte ranges. On ARM with NEON the ranges are read in
 * 64-bit registers and compared 64 bytes at a time; that is twice as quick as
 * the C library's memcmp on the instrument's processor class (which only
 * needs to know whether they differ, not how). Elsewhere memcmp.
 */
#include "equal.h"

#include <stdint.h>
#include <string.h>

#if defined(__arm__)
#include <sys/auxv.h>
#pragma GCC push_options
#pragma GCC target("fpu=neon")
#include <arm_neon.h>

static int neon_available(void)
{
#if defined(__ARM_NEON)
    return 1;
#else
    static int available = -1;
    if (available < 0)
        available = (getauxval(AT_HWCAP) & (1ul << 12)) ? 1 : 0; /* HWCAP_NEON */
    return available;
#endif
}

/* Whole 64-byte blocks; returns how many bytes it found equal (stopping at the first block that differs). */
__attribute__((target("fpu=neon"))) static size_t neon_equal_prefix(const uint8_t *a, const uint8_t *b, size_t n)
{
    size_t at = 0;
    for (; at + 64 <= n; at += 64) {
        uint8x8_t d = veor_u8(vld1_u8(a + at), vld1_u8(b + at));
        d = vorr_u8(d, veor_u8(vld1_u8(a + at + 8), vld1_u8(b + at + 8)));
        d = vorr_u8(d, veor_u8(vld1_u8(a + at + 16), vld1_u8(b + at + 16)));
        d = vorr_u8(d, veor_u8(vld1_u8(a + at + 24), vld1_u8(b + at + 24)));
        d = vorr_u8(d, veor_u8(vld1_u8(a + at + 32), vld1_u8(b + at + 32)));
        d = vorr_u8(d, veor_u8(vld1_u8(a + at + 40), vld1_u8(b + at + 40)));
        d = vorr_u8(d, veor_u8(vld1_u8(a + at + 48), vld1_u8(b + at + 48)));
        d = vorr_u8(d, veor_u8(vld1_u8(a + at + 56), vld1_u8(b + at + 56)));
        if (vget_lane_u64(vreinterpret_u64_u8(d), 0) != 0)
            break;
    }
    return at;
}
#pragma GCC pop_options
#endif

int bytes_equal(const void *a, const void *b, size_t n)
{
    const uint8_t *x = (const uint8_t *)a, *y = (const uint8_t *)b;
#if defined(__arm__)
    if (neon_available()) {
        size_t same = neon_equal_prefix(x, y, n);
        if (same + 64 <= n)
            return 0;
        x += same, y += same, n -= same;
    }
#endif
    return memcmp(x, y, n) == 0;
}

void bytes_difference(const void *a, const void *b, size_t n, size_t *first, size_t *last)
{
    const uint8_t *x = (const uint8_t *)a, *y = (const uint8_t *)b;
    size_t f = 0, l = n;
    /* Eight bytes at a time from each end, then the byte. */
    while (f + 8 <= n) {
        uint64_t p, q;
        memcpy(&p, x + f, 8);
        memcpy(&q, y + f, 8);
        if (p != q)
            break;
        f += 8;
    }
    while (f < n && x[f] == y[f])
        f++;
    while (l >= f + 8) {
        uint64_t p, q;
        memcpy(&p, x + l - 8, 8);
        memcpy(&q, y + l - 8, 8);
        if (p != q)
            break;
        l -= 8;
    }
    while (l > f && x[l - 1] == y[l - 1])
        l--;
    *first = f;
    *last = l > f ? l - 1 : f;
}
