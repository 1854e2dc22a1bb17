/*
 * Pixel conversion, the agent's one hot loop. Packed rows take a SIMD path
 * where the processor has one (NEON on ARM, SSSE3 on x86, both checked at
 * run time); the scalar loops do the rest and every strided case.
 */
#include "pixels.h"

#include "drm_abi.h"

int pixels_bytes(uint32_t format)
{
    switch (format) {
    case VDRM_FORMAT_ARGB8888:
    case VDRM_FORMAT_XRGB8888:
    case VDRM_FORMAT_ABGR8888:
    case VDRM_FORMAT_XBGR8888:
        return 4;
    case VDRM_FORMAT_RGB565:
        return 2;
    default:
        return 0;
    }
}

/* RG16 expansion to 8 bits per channel, with the exact integer formulas. */
static inline uint8_t rg16_red(uint32_t v)
{
    return (uint8_t)(((v >> 11) * 255u * 8457u) >> 18);
}
static inline uint8_t rg16_green(uint32_t v)
{
    return (uint8_t)((((v >> 5) & 63u) * 255u * 16645u) >> 20);
}
static inline uint8_t rg16_blue(uint32_t v)
{
    return (uint8_t)(((v & 31u) * 255u * 8457u) >> 18);
}

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

static int simd_available(void)
{
    static int available = -1;
    if (available < 0)
        available = __builtin_cpu_supports("ssse3") ? 1 : 0;
    return available;
}

/* 16 pixels of 4 bytes to 48 bytes of RGB per round; returns the pixels done. */
__attribute__((target("ssse3"))) static int simd_rgbx(const uint8_t *src, int count, uint8_t *dst, int red_first)
{
    const __m128i pick = red_first ? _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1)
                                   : _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    int n = 0;
    for (; n + 16 <= count; n += 16) {
        const uint8_t *s = src + 4 * n;
        __m128i a = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)s), pick);
        __m128i b = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(s + 16)), pick);
        __m128i c = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(s + 32)), pick);
        __m128i d = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(s + 48)), pick);
        uint8_t *o = dst + 3 * n;
        _mm_storeu_si128((__m128i *)o, _mm_or_si128(a, _mm_slli_si128(b, 12)));
        _mm_storeu_si128((__m128i *)(o + 16), _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        _mm_storeu_si128((__m128i *)(o + 32), _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
    }
    return n;
}

/*
 * 8 RG16 pixels to 24 bytes per round. The products c * 255 * k of the
 * formulas are formed as (c * 255) * k in 16-bit halves: the high half
 * shifted right by 2 (or 4) is exactly the product shifted by 18 (or 20).
 */
__attribute__((target("ssse3"))) static int simd_rg16(const uint8_t *src, int count, uint8_t *dst)
{
    const __m128i c255 = _mm_set1_epi16(255), k_rb = _mm_set1_epi16(8457), k_g = _mm_set1_epi16(16645);
    const __m128i m63 = _mm_set1_epi16(63), m31 = _mm_set1_epi16(31);
    const __m128i rg_lo = _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
    const __m128i b_lo = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m128i rg_hi = _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b_hi = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    int n = 0;
    for (; n + 8 <= count; n += 8) {
        __m128i v = _mm_loadu_si128((const __m128i *)(src + 2 * n));
        __m128i r = _mm_srli_epi16(v, 11);
        __m128i g = _mm_and_si128(_mm_srli_epi16(v, 5), m63);
        __m128i b = _mm_and_si128(v, m31);
        r = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(r, c255), k_rb), 2);
        g = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(g, c255), k_g), 4);
        b = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(b, c255), k_rb), 2);
        __m128i rg = _mm_packus_epi16(r, g);
        __m128i bb = _mm_packus_epi16(b, b);
        uint8_t *o = dst + 3 * n;
        _mm_storeu_si128((__m128i *)o, _mm_or_si128(_mm_shuffle_epi8(rg, rg_lo), _mm_shuffle_epi8(bb, b_lo)));
        _mm_storel_epi64((__m128i *)(o + 16), _mm_or_si128(_mm_shuffle_epi8(rg, rg_hi), _mm_shuffle_epi8(bb, b_hi)));
    }
    return n;
}

#elif defined(__arm__) && !defined(__ARM_NEON)
#include <sys/auxv.h>
#pragma GCC push_options
#pragma GCC target("fpu=neon")
#include <arm_neon.h>

static int simd_available(void)
{
    static int available = -1;
    if (available < 0)
        available = (getauxval(AT_HWCAP) & (1ul << 12)) ? 1 : 0; /* HWCAP_NEON */
    return available;
}

__attribute__((target("fpu=neon"))) static int simd_rgbx(const uint8_t *src, int count, uint8_t *dst, int red_first)
{
    int n = 0;
    for (; n + 16 <= count; n += 16) {
        uint8x16x4_t in = vld4q_u8(src + 4 * n);
        uint8x16x3_t out;
        out.val[0] = red_first ? in.val[0] : in.val[2];
        out.val[1] = in.val[1];
        out.val[2] = red_first ? in.val[2] : in.val[0];
        vst3q_u8(dst + 3 * n, out);
    }
    return n;
}

__attribute__((target("fpu=neon"))) static uint8x8_t neon_scale(uint16x8_t c, uint16_t k, int shift)
{
    uint16x8_t x = vmulq_n_u16(c, 255);
    uint32x4_t lo = vmull_n_u16(vget_low_u16(x), k);
    uint32x4_t hi = vmull_n_u16(vget_high_u16(x), k);
    if (shift == 18) {
        lo = vshrq_n_u32(lo, 18);
        hi = vshrq_n_u32(hi, 18);
    } else {
        lo = vshrq_n_u32(lo, 20);
        hi = vshrq_n_u32(hi, 20);
    }
    return vmovn_u16(vcombine_u16(vmovn_u32(lo), vmovn_u32(hi)));
}

__attribute__((target("fpu=neon"))) static int simd_rg16(const uint8_t *src, int count, uint8_t *dst)
{
    int n = 0;
    for (; n + 8 <= count; n += 8) {
        uint16x8_t v = vreinterpretq_u16_u8(vld1q_u8(src + 2 * n));
        uint8x8x3_t out;
        out.val[0] = neon_scale(vshrq_n_u16(v, 11), 8457, 18);
        out.val[1] = neon_scale(vandq_u16(vshrq_n_u16(v, 5), vdupq_n_u16(63)), 16645, 20);
        out.val[2] = neon_scale(vandq_u16(v, vdupq_n_u16(31)), 8457, 18);
        vst3_u8(dst + 3 * n, out);
    }
    return n;
}
#pragma GCC pop_options

#else
static int simd_available(void)
{
    return 0;
}
static int simd_rgbx(const uint8_t *, int, uint8_t *, int)
{
    return 0;
}
static int simd_rg16(const uint8_t *, int, uint8_t *)
{
    return 0;
}
#endif

void pixels_convert(const uint8_t *src, uint32_t format, int count, int step, uint8_t *dst, size_t dst_step)
{
    int done = 0;
    if (step == 1 && dst_step == 3 && simd_available()) {
        if (format == VDRM_FORMAT_RGB565)
            done = simd_rg16(src, count, dst);
        else if (format == VDRM_FORMAT_ABGR8888 || format == VDRM_FORMAT_XBGR8888)
            done = simd_rgbx(src, count, dst, 1);
        else if (format == VDRM_FORMAT_ARGB8888 || format == VDRM_FORMAT_XRGB8888)
            done = simd_rgbx(src, count, dst, 0);
    }
    int bpp = pixels_bytes(format);
    src += (size_t)done * (size_t)step * (size_t)bpp;
    dst += (size_t)done * dst_step;
    count -= done;

    const size_t advance = (size_t)step * (size_t)bpp;
    switch (format) {
    case VDRM_FORMAT_ARGB8888:
    case VDRM_FORMAT_XRGB8888:
        for (int n = 0; n < count; n++, src += advance, dst += dst_step) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
        break;
    case VDRM_FORMAT_ABGR8888:
    case VDRM_FORMAT_XBGR8888:
        for (int n = 0; n < count; n++, src += advance, dst += dst_step) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
        break;
    case VDRM_FORMAT_RGB565:
        for (int n = 0; n < count; n++, src += advance, dst += dst_step) {
            uint32_t v = (uint32_t)src[0] | ((uint32_t)src[1] << 8);
            dst[0] = rg16_red(v);
            dst[1] = rg16_green(v);
            dst[2] = rg16_blue(v);
        }
        break;
    }
}
