/*
 * Pixel conversion, the agent's one hot loop, for rows as they are and for
 * blocks of rows turned a quarter clockwise (the instrument's portrait panel
 * shows a landscape picture).
 *
 * Everything works on whole pixels: a pixel becomes one 32-bit value
 * R | G << 8 | B << 16, and four of them are packed into three words, so
 * neither path writes single bytes. The turned path goes in tiles of 8 (or 4)
 * destination columns by a few dozen rows, so each source row is read
 * sequentially and each destination row gets a run of bytes, not one pixel
 * per cache line. Where the processor has SIMD (NEON on ARM, SSSE3 on x86,
 * both checked at run time) the tiles are transposed in registers; the scalar
 * loops do the rest, every strided case, and processors without SIMD.
 */
#include "pixels.h"

#include <string.h>

#include "drm_abi.h"

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the pixel packing assumes a little-endian processor"
#endif

/* Where red, green and blue sit: the four 4-byte formats are two layouts. */
enum pixel_kind { KIND_NONE, KIND_BGRX, KIND_RGBX, KIND_RG16 };

/* Destination pixels of a turned tile: a few cache lines per destination row. */
static const int tile_pixels = 32;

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

static int pixel_kind(uint32_t format)
{
    switch (format) {
    case VDRM_FORMAT_ARGB8888:
    case VDRM_FORMAT_XRGB8888:
        return KIND_BGRX;
    case VDRM_FORMAT_ABGR8888:
    case VDRM_FORMAT_XBGR8888:
        return KIND_RGBX;
    case VDRM_FORMAT_RGB565:
        return KIND_RG16;
    default:
        return KIND_NONE;
    }
}

/* RG16 expansion to 8 bits per channel, with the exact integer formulas. */
static inline uint32_t rg16_red(uint32_t v)
{
    return ((v >> 11) * 255u * 8457u) >> 18;
}
static inline uint32_t rg16_green(uint32_t v)
{
    return (((v >> 5) & 63u) * 255u * 16645u) >> 20;
}
static inline uint32_t rg16_blue(uint32_t v)
{
    return ((v & 31u) * 255u * 8457u) >> 18;
}

static inline uint32_t load32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

static inline void store32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
}

/* One pixel as R | G << 8 | B << 16; bits 24..31 may hold anything. */
static inline __attribute__((always_inline)) uint32_t pixel_value(const uint8_t *p, int kind)
{
    if (kind == KIND_BGRX)
        return __builtin_bswap32(load32(p)) >> 8;
    if (kind == KIND_RGBX)
        return load32(p);
    uint32_t v = (uint32_t)p[0] | (uint32_t)p[1] << 8;
    return rg16_red(v) | rg16_green(v) << 8 | rg16_blue(v) << 16;
}

/* Four pixel values to 12 packed RGB bytes, three whole words. */
static inline void pack4(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint8_t *out)
{
    store32(out, (a & 0xFFFFFFu) | b << 24);
    store32(out + 4, ((b >> 8) & 0xFFFFu) | c << 16);
    store32(out + 8, ((c >> 16) & 0xFFu) | d << 8);
}

static inline void put3(uint8_t *out, uint32_t v)
{
    out[0] = (uint8_t)v;
    out[1] = (uint8_t)(v >> 8);
    out[2] = (uint8_t)(v >> 16);
}

/* ---- SIMD ---- */

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

/* Destination rows a turned tile's SIMD round makes. */
#define SIMD_TURNED_STEP(kind) ((kind) == KIND_RG16 ? 8 : 4)

static int simd_available(void)
{
    static int available = -1;
    if (available < 0)
        available = __builtin_cpu_supports("ssse3") ? 1 : 0;
    return available;
}

/* Picks R, G, B of four 4-byte pixels into the low 12 bytes. */
__attribute__((target("ssse3"))) static inline __m128i rgbx_pick(int kind)
{
    return kind == KIND_RGBX ? _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1)
                             : _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
}

/* 16 pixels of 4 bytes to 48 bytes of RGB per round; returns the pixels done. */
__attribute__((target("ssse3"))) static int simd_row_rgbx(const uint8_t *src, int count, uint8_t *dst, int kind)
{
    const __m128i pick = rgbx_pick(kind);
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
 * 8 RG16 pixels to 24 bytes. The products c * 255 * k of the formulas are
 * formed as (c * 255) * k in 16-bit halves: the high half shifted right by 2
 * (or 4) is exactly the product shifted by 18 (or 20).
 */
__attribute__((target("ssse3"))) static inline void rg16_expand8(__m128i v, uint8_t *o)
{
    const __m128i c255 = _mm_set1_epi16(255), k_rb = _mm_set1_epi16(8457), k_g = _mm_set1_epi16(16645);
    const __m128i m63 = _mm_set1_epi16(63), m31 = _mm_set1_epi16(31);
    const __m128i rg_lo = _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
    const __m128i b_lo = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m128i rg_hi = _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b_hi = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    __m128i r = _mm_srli_epi16(v, 11);
    __m128i g = _mm_and_si128(_mm_srli_epi16(v, 5), m63);
    __m128i b = _mm_and_si128(v, m31);
    r = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(r, c255), k_rb), 2);
    g = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(g, c255), k_g), 4);
    b = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(b, c255), k_rb), 2);
    __m128i rg = _mm_packus_epi16(r, g);
    __m128i bb = _mm_packus_epi16(b, b);
    _mm_storeu_si128((__m128i *)o, _mm_or_si128(_mm_shuffle_epi8(rg, rg_lo), _mm_shuffle_epi8(bb, b_lo)));
    _mm_storel_epi64((__m128i *)(o + 16), _mm_or_si128(_mm_shuffle_epi8(rg, rg_hi), _mm_shuffle_epi8(bb, b_hi)));
}

__attribute__((target("ssse3"))) static int simd_row_rg16(const uint8_t *src, int count, uint8_t *dst)
{
    int n = 0;
    for (; n + 8 <= count; n += 8)
        rg16_expand8(_mm_loadu_si128((const __m128i *)(src + 2 * n)), dst + 3 * n);
    return n;
}

/* Columns of four 32-bit lanes from four rows of four, in place. */
#define TRANSPOSE4X32(a, b, c, d)                                                                                      \
    do {                                                                                                               \
        __m128i t0_ = _mm_unpacklo_epi32(a, b), t1_ = _mm_unpacklo_epi32(c, d);                                        \
        __m128i t2_ = _mm_unpackhi_epi32(a, b), t3_ = _mm_unpackhi_epi32(c, d);                                        \
        a = _mm_unpacklo_epi64(t0_, t1_);                                                                              \
        b = _mm_unpackhi_epi64(t0_, t1_);                                                                              \
        c = _mm_unpacklo_epi64(t2_, t3_);                                                                              \
        d = _mm_unpackhi_epi64(t2_, t3_);                                                                              \
    } while (0)

/* Two registers of four 4-byte pixels to 24 bytes. */
__attribute__((target("ssse3"))) static inline void rgbx_store8(__m128i left, __m128i right, __m128i pick, uint8_t *o)
{
    __m128i a = _mm_shuffle_epi8(left, pick), b = _mm_shuffle_epi8(right, pick);
    _mm_storeu_si128((__m128i *)o, _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_storel_epi64((__m128i *)(o + 16), _mm_srli_si128(b, 4));
}

/*
 * A tile of eight destination columns: source rows s[0..7] (s[0] becomes the
 * leftmost column), pixels n_from up to n_to in steps of 4, each becoming 24
 * bytes of destination row n at out + n * pitch. Written out so that every
 * value stays in a register.
 */
__attribute__((target("ssse3"))) static void simd_turned_rgbx(const uint8_t *const *s, int n_from, int n_to,
                                                             uint8_t *out, size_t pitch, int kind)
{
    const __m128i pick = rgbx_pick(kind);
    const uint8_t *s0 = s[0], *s1 = s[1], *s2 = s[2], *s3 = s[3], *s4 = s[4], *s5 = s[5], *s6 = s[6], *s7 = s[7];
    uint8_t *o = out + (size_t)n_from * pitch;
    for (size_t at = 4 * (size_t)n_from, end = 4 * (size_t)n_to; at + 16 <= end; at += 16, o += 4 * pitch) {
        __m128i q0 = _mm_loadu_si128((const __m128i *)(s0 + at)), q1 = _mm_loadu_si128((const __m128i *)(s1 + at));
        __m128i q2 = _mm_loadu_si128((const __m128i *)(s2 + at)), q3 = _mm_loadu_si128((const __m128i *)(s3 + at));
        __m128i q4 = _mm_loadu_si128((const __m128i *)(s4 + at)), q5 = _mm_loadu_si128((const __m128i *)(s5 + at));
        __m128i q6 = _mm_loadu_si128((const __m128i *)(s6 + at)), q7 = _mm_loadu_si128((const __m128i *)(s7 + at));
        TRANSPOSE4X32(q0, q1, q2, q3);
        TRANSPOSE4X32(q4, q5, q6, q7);
        rgbx_store8(q0, q4, pick, o);
        rgbx_store8(q1, q5, pick, o + pitch);
        rgbx_store8(q2, q6, pick, o + 2 * pitch);
        rgbx_store8(q3, q7, pick, o + 3 * pitch);
    }
}

/* The same for RG16, pixels in steps of 8 (an 8 x 8 transpose of 16-bit lanes). */
__attribute__((target("ssse3"))) static void simd_turned_rg16(const uint8_t *const *s, int n_from, int n_to,
                                                             uint8_t *out, size_t pitch)
{
    const uint8_t *s0 = s[0], *s1 = s[1], *s2 = s[2], *s3 = s[3], *s4 = s[4], *s5 = s[5], *s6 = s[6], *s7 = s[7];
    uint8_t *o = out + (size_t)n_from * pitch;
    for (size_t at = 2 * (size_t)n_from, end = 2 * (size_t)n_to; at + 16 <= end; at += 16, o += 8 * pitch) {
        __m128i q0 = _mm_loadu_si128((const __m128i *)(s0 + at)), q1 = _mm_loadu_si128((const __m128i *)(s1 + at));
        __m128i q2 = _mm_loadu_si128((const __m128i *)(s2 + at)), q3 = _mm_loadu_si128((const __m128i *)(s3 + at));
        __m128i q4 = _mm_loadu_si128((const __m128i *)(s4 + at)), q5 = _mm_loadu_si128((const __m128i *)(s5 + at));
        __m128i q6 = _mm_loadu_si128((const __m128i *)(s6 + at)), q7 = _mm_loadu_si128((const __m128i *)(s7 + at));
        __m128i a0 = _mm_unpacklo_epi16(q0, q1), a1 = _mm_unpackhi_epi16(q0, q1);
        __m128i a2 = _mm_unpacklo_epi16(q2, q3), a3 = _mm_unpackhi_epi16(q2, q3);
        __m128i a4 = _mm_unpacklo_epi16(q4, q5), a5 = _mm_unpackhi_epi16(q4, q5);
        __m128i a6 = _mm_unpacklo_epi16(q6, q7), a7 = _mm_unpackhi_epi16(q6, q7);
        __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
        __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
        __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
        __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
        rg16_expand8(_mm_unpacklo_epi64(b0, b4), o);
        rg16_expand8(_mm_unpackhi_epi64(b0, b4), o + pitch);
        rg16_expand8(_mm_unpacklo_epi64(b1, b5), o + 2 * pitch);
        rg16_expand8(_mm_unpackhi_epi64(b1, b5), o + 3 * pitch);
        rg16_expand8(_mm_unpacklo_epi64(b2, b6), o + 4 * pitch);
        rg16_expand8(_mm_unpackhi_epi64(b2, b6), o + 5 * pitch);
        rg16_expand8(_mm_unpacklo_epi64(b3, b7), o + 6 * pitch);
        rg16_expand8(_mm_unpackhi_epi64(b3, b7), o + 7 * pitch);
    }
}

#elif defined(__arm__)
#include <sys/auxv.h>
#pragma GCC push_options
#pragma GCC target("fpu=neon")
#include <arm_neon.h>

#define SIMD_TURNED_STEP(kind) ((kind) == KIND_RG16 ? 4 : 2)

static int simd_available(void)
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

/*
 * NEON works on 64-bit (d) registers and 64-bit lanes here: a pair of pixel
 * values per register, moved and packed with shifts and shift-inserts. No
 * de-interleaving loads, table lookups or lane transposes: on the processors
 * of this class the NEON data path is 64 bits wide anyway, and where the
 * instrument is emulated those instructions cost many times the rest.
 */

/* Two 4-byte pixels to values R | G << 8 | B << 16 in their 32-bit lanes (the top bytes are left over). */
__attribute__((target("fpu=neon"))) static inline uint64x1_t neon_values(uint8x8_t v, int kind)
{
    if (kind == KIND_BGRX) {
        uint32x2_t w = vreinterpret_u32_u8(v);
        uint32x2_t green_red = vbsl_u32(vdup_n_u32(0xFF00u), w, vshr_n_u32(w, 16));
        return vreinterpret_u64_u32(vsli_n_u32(green_red, w, 16));
    }
    return vreinterpret_u64_u8(v);
}

/*
 * Four RG16 pixels to values in two registers of two. The formulas in 16
 * bits: (c * 1053) >> 7 equals (c * 255 * 8457) >> 18 for every 5-bit c, and
 * (c * 259 + 3) >> 6 equals (c * 255 * 16645) >> 20 for every 6-bit c.
 */
__attribute__((target("fpu=neon"))) static inline uint32x2x2_t neon_rg16_values(uint16x4_t v)
{
    uint16x4_t r = vshr_n_u16(vmul_n_u16(vshr_n_u16(v, 11), 1053), 7);
    uint16x4_t g = vshr_n_u16(vadd_u16(vmul_n_u16(vand_u16(vshr_n_u16(v, 5), vdup_n_u16(63)), 259), vdup_n_u16(3)), 6);
    uint16x4_t b = vshr_n_u16(vmul_n_u16(vand_u16(v, vdup_n_u16(31)), 1053), 7);
    uint16x4x2_t z = vzip_u16(vsli_n_u16(r, g, 8), b);
    uint32x2x2_t out = {{vreinterpret_u32_u16(z.val[0]), vreinterpret_u32_u16(z.val[1])}};
    return out;
}

/* Two pixel values to their 6 bytes at the bottom of the lane. */
__attribute__((target("fpu=neon"))) static inline uint64x1_t neon_six(uint64x1_t v)
{
    return vbsl_u64(vdup_n_u64(0xFFFFFFu), v, vshr_n_u64(v, 8));
}

/* Eight pixel values (four registers of two) to 24 packed bytes. */
__attribute__((target("fpu=neon"))) static inline void neon_pack8(uint64x1_t a, uint64x1_t b, uint64x1_t c,
                                                                  uint64x1_t d, uint8_t *out)
{
    uint64x1_t c0 = neon_six(a), c1 = neon_six(b), c2 = neon_six(c), c3 = neon_six(d);
    vst1_u8(out, vreinterpret_u8_u64(vsli_n_u64(c0, c1, 48)));
    vst1_u8(out + 8, vreinterpret_u8_u64(vsli_n_u64(vshr_n_u64(c1, 16), c2, 32)));
    vst1_u8(out + 16, vreinterpret_u8_u64(vsli_n_u64(vshr_n_u64(c2, 32), c3, 16)));
}

/* Of two registers of two pixels, the first pixels of both and the second pixels of both. */
#define NEON_FIRSTS(a, b) vsli_n_u64(a, b, 32)
#define NEON_SECONDS(a, b) vsri_n_u64(b, a, 32)

__attribute__((target("fpu=neon"))) static int simd_row_rgbx(const uint8_t *src, int count, uint8_t *dst, int kind)
{
    int n = 0;
    for (; n + 8 <= count; n += 8) {
        const uint8_t *s = src + 4 * n;
        neon_pack8(neon_values(vld1_u8(s), kind), neon_values(vld1_u8(s + 8), kind),
                   neon_values(vld1_u8(s + 16), kind), neon_values(vld1_u8(s + 24), kind), dst + 3 * n);
    }
    return n;
}

__attribute__((target("fpu=neon"))) static int simd_row_rg16(const uint8_t *src, int count, uint8_t *dst)
{
    int n = 0;
    for (; n + 8 <= count; n += 8) {
        uint32x2x2_t a = neon_rg16_values(vreinterpret_u16_u8(vld1_u8(src + 2 * n)));
        uint32x2x2_t b = neon_rg16_values(vreinterpret_u16_u8(vld1_u8(src + 2 * n + 8)));
        neon_pack8(vreinterpret_u64_u32(a.val[0]), vreinterpret_u64_u32(a.val[1]), vreinterpret_u64_u32(b.val[0]),
                   vreinterpret_u64_u32(b.val[1]), dst + 3 * n);
    }
    return n;
}

/*
 * A tile of eight destination columns: source rows s[0..7] (s[0] becomes the
 * leftmost column), pixels n_from up to n_to in steps of 2, each becoming 24
 * bytes of destination row n at out + n * pitch.
 */
__attribute__((target("fpu=neon"))) static void simd_turned_rgbx(const uint8_t *const *s, int n_from, int n_to,
                                                                uint8_t *out, size_t pitch, int kind)
{
    const uint8_t *s0 = s[0], *s1 = s[1], *s2 = s[2], *s3 = s[3], *s4 = s[4], *s5 = s[5], *s6 = s[6], *s7 = s[7];
    uint8_t *o = out + (size_t)n_from * pitch;
    for (size_t at = 4 * (size_t)n_from, end = 4 * (size_t)n_to; at + 8 <= end; at += 8, o += 2 * pitch) {
        uint64x1_t a0 = neon_values(vld1_u8(s0 + at), kind), a1 = neon_values(vld1_u8(s1 + at), kind);
        uint64x1_t a2 = neon_values(vld1_u8(s2 + at), kind), a3 = neon_values(vld1_u8(s3 + at), kind);
        uint64x1_t a4 = neon_values(vld1_u8(s4 + at), kind), a5 = neon_values(vld1_u8(s5 + at), kind);
        uint64x1_t a6 = neon_values(vld1_u8(s6 + at), kind), a7 = neon_values(vld1_u8(s7 + at), kind);
        neon_pack8(NEON_FIRSTS(a0, a1), NEON_FIRSTS(a2, a3), NEON_FIRSTS(a4, a5), NEON_FIRSTS(a6, a7), o);
        neon_pack8(NEON_SECONDS(a0, a1), NEON_SECONDS(a2, a3), NEON_SECONDS(a4, a5), NEON_SECONDS(a6, a7), o + pitch);
    }
}

/* The same for RG16, pixels in steps of 4 (one register of each source row). */
__attribute__((target("fpu=neon"))) static void simd_turned_rg16(const uint8_t *const *s, int n_from, int n_to,
                                                                uint8_t *out, size_t pitch)
{
    uint8_t *o = out + (size_t)n_from * pitch;
    for (size_t at = 2 * (size_t)n_from, end = 2 * (size_t)n_to; at + 8 <= end; at += 8, o += 4 * pitch) {
        /* v[k][0] holds pixels n, n+1 of source row k, v[k][1] pixels n+2, n+3. */
        uint64x1_t v[8][2];
        for (int k = 0; k < 8; k++) {
            uint32x2x2_t pair = neon_rg16_values(vreinterpret_u16_u8(vld1_u8(s[k] + at)));
            v[k][0] = vreinterpret_u64_u32(pair.val[0]);
            v[k][1] = vreinterpret_u64_u32(pair.val[1]);
        }
        for (int h = 0; h < 2; h++) {
            neon_pack8(NEON_FIRSTS(v[0][h], v[1][h]), NEON_FIRSTS(v[2][h], v[3][h]), NEON_FIRSTS(v[4][h], v[5][h]),
                       NEON_FIRSTS(v[6][h], v[7][h]), o + (size_t)(2 * h) * pitch);
            neon_pack8(NEON_SECONDS(v[0][h], v[1][h]), NEON_SECONDS(v[2][h], v[3][h]),
                       NEON_SECONDS(v[4][h], v[5][h]), NEON_SECONDS(v[6][h], v[7][h]),
                       o + (size_t)(2 * h + 1) * pitch);
        }
    }
}
#pragma GCC pop_options

#else
#define SIMD_TURNED_STEP(kind) 1

static int simd_available(void)
{
    return 0;
}
static int simd_row_rgbx(const uint8_t *, int, uint8_t *, int)
{
    return 0;
}
static int simd_row_rg16(const uint8_t *, int, uint8_t *)
{
    return 0;
}
static void simd_turned_rgbx(const uint8_t *const *, int, int, uint8_t *, size_t, int)
{
}
static void simd_turned_rg16(const uint8_t *const *, int, int, uint8_t *, size_t)
{
}
#endif

/* ---- rows as they are ---- */

static inline __attribute__((always_inline)) void row_packed(const uint8_t *src, int count, uint8_t *dst,
                                                             int kind)
{
    const int bpp = kind == KIND_RG16 ? 2 : 4;
    int n = 0;
    for (; n + 4 <= count; n += 4, src += 4 * bpp, dst += 12)
        pack4(pixel_value(src, kind), pixel_value(src + bpp, kind), pixel_value(src + 2 * bpp, kind),
              pixel_value(src + 3 * bpp, kind), dst);
    for (; n < count; n++, src += bpp, dst += 3)
        put3(dst, pixel_value(src, kind));
}

static inline __attribute__((always_inline)) void row_strided(const uint8_t *src, int count, size_t advance,
                                                              uint8_t *dst, size_t dst_step, int kind)
{
    for (int n = 0; n < count; n++, src += advance, dst += dst_step)
        put3(dst, pixel_value(src, kind));
}

void pixels_convert(const uint8_t *src, uint32_t format, int count, int step, uint8_t *dst, size_t dst_step)
{
    const int kind = pixel_kind(format);
    const size_t bpp = (size_t)pixels_bytes(format);
    if (kind == KIND_NONE || count <= 0)
        return;
    if (step != 1 || dst_step != 3) {
        const size_t advance = (size_t)step * bpp;
        if (kind == KIND_BGRX)
            row_strided(src, count, advance, dst, dst_step, KIND_BGRX);
        else if (kind == KIND_RGBX)
            row_strided(src, count, advance, dst, dst_step, KIND_RGBX);
        else
            row_strided(src, count, advance, dst, dst_step, KIND_RG16);
        return;
    }
    int done = 0;
    if (simd_available())
        done = kind == KIND_RG16 ? simd_row_rg16(src, count, dst) : simd_row_rgbx(src, count, dst, kind);
    src += (size_t)done * bpp;
    dst += (size_t)done * 3;
    count -= done;
    if (kind == KIND_BGRX)
        row_packed(src, count, dst, KIND_BGRX);
    else if (kind == KIND_RGBX)
        row_packed(src, count, dst, KIND_RGBX);
    else
        row_packed(src, count, dst, KIND_RG16);
}

/* ---- turned blocks ---- */

/*
 * Destination columns col..col+3 of destination rows n_from..n_to-1, from
 * the four source rows that turn into them.
 */
static inline __attribute__((always_inline)) void turned_scalar4(const uint8_t *const *s, int n_from, int n_to,
                                                                 uint8_t *out, size_t pitch, int kind)
{
    const size_t bpp = kind == KIND_RG16 ? 2 : 4;
    out += (size_t)n_from * pitch;
    for (int n = n_from; n < n_to; n++, out += pitch) {
        size_t at = (size_t)n * bpp;
        pack4(pixel_value(s[0] + at, kind), pixel_value(s[1] + at, kind), pixel_value(s[2] + at, kind),
              pixel_value(s[3] + at, kind), out);
    }
}

static inline __attribute__((always_inline)) void turned_scalar1(const uint8_t *s, int n_from, int n_to,
                                                                 uint8_t *out, size_t pitch, int kind)
{
    const size_t bpp = kind == KIND_RG16 ? 2 : 4;
    out += (size_t)n_from * pitch;
    for (int n = n_from; n < n_to; n++, out += pitch)
        put3(out, pixel_value(s + (size_t)n * bpp, kind));
}

static inline __attribute__((always_inline)) void turned_tile(const uint8_t *src, size_t src_pitch, int rows,
                                                              int n_from, int n_to, uint8_t *dst, size_t dst_pitch,
                                                              int kind, int simd)
{
    /* Destination column col comes from source row rows - 1 - col. */
    const uint8_t *s[8];
    int col = 0;
    if (simd) {
        const int simd_step = SIMD_TURNED_STEP(kind);
        const int n_simd = n_from + (n_to - n_from) / simd_step * simd_step;
        for (; col + 8 <= rows; col += 8) {
            for (int k = 0; k < 8; k++)
                s[k] = src + (size_t)(rows - 1 - col - k) * src_pitch;
            uint8_t *out = dst + (size_t)col * 3;
            if (kind == KIND_RG16)
                simd_turned_rg16(s, n_from, n_simd, out, dst_pitch);
            else
                simd_turned_rgbx(s, n_from, n_simd, out, dst_pitch, kind);
            turned_scalar4(s, n_simd, n_to, out, dst_pitch, kind);
            turned_scalar4(s + 4, n_simd, n_to, out + 12, dst_pitch, kind);
        }
    }
    for (; col + 4 <= rows; col += 4) {
        for (int k = 0; k < 4; k++)
            s[k] = src + (size_t)(rows - 1 - col - k) * src_pitch;
        turned_scalar4(s, n_from, n_to, dst + (size_t)col * 3, dst_pitch, kind);
    }
    for (; col < rows; col++)
        turned_scalar1(src + (size_t)(rows - 1 - col) * src_pitch, n_from, n_to, dst + (size_t)col * 3, dst_pitch,
                       kind);
}

void pixels_convert_turned(const uint8_t *src, size_t src_pitch, int rows, int count, uint32_t format,
                           uint8_t *dst, size_t dst_pitch)
{
    const int kind = pixel_kind(format);
    if (kind == KIND_NONE || rows <= 0 || count <= 0)
        return;
    const int simd = simd_available();
    for (int n = 0; n < count; n += tile_pixels) {
        int end = count - n < tile_pixels ? count : n + tile_pixels;
        if (kind == KIND_BGRX)
            turned_tile(src, src_pitch, rows, n, end, dst, dst_pitch, KIND_BGRX, simd);
        else if (kind == KIND_RGBX)
            turned_tile(src, src_pitch, rows, n, end, dst, dst_pitch, KIND_RGBX, simd);
        else
            turned_tile(src, src_pitch, rows, n, end, dst, dst_pitch, KIND_RG16, simd);
    }
}
