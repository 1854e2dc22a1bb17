/*
 * Framebuffer capture through DRM/KMS.
 *
 * Finds the CRTC that is scanning out, maps its framebuffer read-only and
 * converts it to RGB, a quarter turn clockwise when the framebuffer is
 * portrait (in blocks of rows, which are blocks of the picture's columns). The agent never keeps DRM master, so the instrument's own display
 * client is never disturbed. Mappings are cached (four entries, renewed at
 * least every two seconds) so a client that flips between buffers costs one
 * GETCRTC per frame.
 */
#include "capture.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "bands.h"
#include "drm_abi.h"
#include "equal.h"
#include "pixels.h"
#include "sys.h"

static const int cache_max = 4;
static const uint32_t crtc_max = 32;
static const int card_max = 8;
static const uint64_t cache_lifetime_ns = 2000000000u;
/* Framebuffer rows copied and turned together: 100 KiB for the instrument's 800-pixel rows. */
static const int block_rows = 64;

struct fb_entry {
    uint32_t id;
    uint32_t width, height, pitch, format;
    uint8_t *address;
    size_t length;
    uint32_t offset;
};

struct capture_state {
    int card;
    uint32_t crtc;
    struct fb_entry cache[cache_max];
    int cached;
    uint64_t last_flush_ns;
    uint8_t *row;
    size_t row_size;
    unsigned last_ms;
    /* The framebuffer as the last capture_grab_bands converted it, rows packed. */
    uint8_t *kept;
    size_t kept_size;
    uint32_t kept_width, kept_height, kept_format;
    int kept_valid;
};

static pthread_mutex_t capture_lock = PTHREAD_MUTEX_INITIALIZER;
static struct capture_state cap = {-1, 0, {}, 0, 0, NULL, 0, 0, NULL, 0, 0, 0, 0, 0};

static void gem_close(uint32_t handle)
{
    struct vdrm_gem_close request;
    memset(&request, 0, sizeof request);
    request.handle = handle;
    sys_ioctl(cap.card, VDRM_IOCTL_GEM_CLOSE, &request);
}

static void cache_flush(void)
{
    for (int i = 0; i < cap.cached; i++)
        sys_munmap(cap.cache[i].address, cap.cache[i].length);
    cap.cached = 0;
}

static void cache_drop_oldest(void)
{
    sys_munmap(cap.cache[0].address, cap.cache[0].length);
    memmove(&cap.cache[0], &cap.cache[1], sizeof cap.cache[0] * (size_t)(cap.cached - 1));
    cap.cached--;
}

static int crtc_lit(int card, uint32_t crtc, uint32_t *fb)
{
    struct vdrm_mode_crtc request;
    memset(&request, 0, sizeof request);
    request.crtc_id = crtc;
    if (sys_ioctl(card, VDRM_IOCTL_MODE_GETCRTC, &request) != 0)
        return 0;
    if (request.fb_id == 0 || request.mode_valid == 0)
        return 0;
    *fb = request.fb_id;
    return 1;
}

/* The first lit CRTC of an open card, or 0. */
static uint32_t find_lit_crtc(int card)
{
    struct vdrm_mode_card_res res;
    memset(&res, 0, sizeof res);
    if (sys_ioctl(card, VDRM_IOCTL_MODE_GETRESOURCES, &res) != 0 || res.count_crtcs == 0)
        return 0;
    uint32_t ids[crtc_max];
    uint32_t wanted = res.count_crtcs < crtc_max ? res.count_crtcs : crtc_max;
    memset(&res, 0, sizeof res);
    memset(ids, 0, sizeof ids);
    res.crtc_id_ptr = (uint64_t)(uintptr_t)ids;
    res.count_crtcs = wanted;
    if (sys_ioctl(card, VDRM_IOCTL_MODE_GETRESOURCES, &res) != 0)
        return 0;
    uint32_t returned = res.count_crtcs < wanted ? res.count_crtcs : wanted;
    for (uint32_t i = 0; i < returned; i++) {
        uint32_t fb;
        if (crtc_lit(card, ids[i], &fb))
            return ids[i];
    }
    return 0;
}

static int choose_card(void)
{
    for (int n = 0; n < card_max; n++) {
        char path[32];
        snprintf(path, sizeof path, "/dev/dri/card%d", n);
        int card = sys_open(path, O_RDWR | O_CLOEXEC);
        if (card < 0)
            continue;
        sys_ioctl(card, VDRM_IOCTL_DROP_MASTER, NULL);
        uint32_t crtc = find_lit_crtc(card);
        if (crtc) {
            cap.card = card;
            cap.crtc = crtc;
            return 0;
        }
        sys_close(card);
    }
    return CAPTURE_NO_DISPLAY;
}

/* Describes a framebuffer; on success *handle is the only handle still held. */
static int describe_fb(uint32_t fb, struct fb_entry *e, uint32_t *handle)
{
    struct vdrm_mode_fb_cmd2 fb2;
    memset(&fb2, 0, sizeof fb2);
    fb2.fb_id = fb;
    if (sys_ioctl(cap.card, VDRM_IOCTL_MODE_GETFB2, &fb2) == 0) {
        uint32_t first = fb2.handles[0];
        if ((fb2.flags & VDRM_MODE_FB_MODIFIERS) && fb2.modifier[0] != 0) {
            if (first)
                gem_close(first);
            for (int i = 1; i < 4; i++)
                if (fb2.handles[i] && fb2.handles[i] != first)
                    gem_close(fb2.handles[i]);
            return CAPTURE_UNSUPPORTED;
        }
        for (int i = 1; i < 4; i++)
            if (fb2.handles[i] && fb2.handles[i] != first)
                gem_close(fb2.handles[i]);
        e->width = fb2.width;
        e->height = fb2.height;
        e->format = fb2.pixel_format;
        e->pitch = fb2.pitches[0];
        e->offset = fb2.offsets[0];
        *handle = first;
        return 0;
    }
    struct vdrm_mode_fb_cmd fb1;
    memset(&fb1, 0, sizeof fb1);
    fb1.fb_id = fb;
    if (sys_ioctl(cap.card, VDRM_IOCTL_MODE_GETFB, &fb1) != 0)
        return CAPTURE_GONE;
    e->width = fb1.width;
    e->height = fb1.height;
    e->pitch = fb1.pitch;
    e->format = fb1.bpp == 32 ? VDRM_FORMAT_XRGB8888 : fb1.bpp == 16 ? VDRM_FORMAT_RGB565 : 0;
    e->offset = 0;
    *handle = fb1.handle;
    return 0;
}

static int map_fb(struct fb_entry *e, uint32_t handle)
{
    int bpp = pixels_bytes(e->format);
    if (bpp == 0 || e->width == 0 || e->height == 0 || (uint64_t)e->pitch < (uint64_t)e->width * (uint64_t)bpp)
        return CAPTURE_UNSUPPORTED;
    struct vdrm_mode_map_dumb map;
    memset(&map, 0, sizeof map);
    map.handle = handle;
    if (sys_ioctl(cap.card, VDRM_IOCTL_MODE_MAP_DUMB, &map) != 0)
        return CAPTURE_MAP_FAILED;
    uint64_t length = (uint64_t)e->offset + (uint64_t)e->height * e->pitch;
    if (length > (size_t)-1)
        return CAPTURE_MAP_FAILED;
    void *address = sys_mmap((size_t)length, PROT_READ, MAP_SHARED, cap.card, map.offset);
    if (address == MAP_FAILED)
        return CAPTURE_MAP_FAILED;
    e->address = (uint8_t *)address;
    e->length = (size_t)length;
    return 0;
}

/* The cache entry of the framebuffer on screen now, or a negative status. Called under the lock. */
static int acquire(struct fb_entry **out)
{
    if (cap.card < 0) {
        int status = choose_card();
        if (status != 0)
            return status;
    }

    uint32_t fb;
    if (!crtc_lit(cap.card, cap.crtc, &fb)) {
        /* Dark: search again on the next acquire. */
        cache_flush();
        sys_close(cap.card);
        cap.card = -1;
        return CAPTURE_NO_DISPLAY;
    }

    uint64_t now = sys_now_ns();
    if (now - cap.last_flush_ns > cache_lifetime_ns) {
        cache_flush();
        cap.last_flush_ns = now;
    } else {
        for (int i = 0; i < cap.cached; i++) {
            if (cap.cache[i].id == fb) {
                *out = &cap.cache[i];
                return 0;
            }
        }
        if (cap.cached == cache_max)
            cache_drop_oldest();
    }

    struct fb_entry e;
    memset(&e, 0, sizeof e);
    e.id = fb;
    uint32_t handle = 0;
    int status = describe_fb(fb, &e, &handle);
    if (status != 0)
        return status;
    if (handle == 0)
        return CAPTURE_NEEDS_ROOT;
    status = map_fb(&e, handle);
    gem_close(handle);
    if (status != 0)
        return status;

    cap.cache[cap.cached] = e;
    *out = &cap.cache[cap.cached];
    cap.cached++;
    return 0;
}

static void picture_size(const struct fb_entry *e, int scale, int *w, int *h)
{
    int sw = (int)(e->width / (uint32_t)scale);
    int sh = (int)(e->height / (uint32_t)scale);
    if (e->height > e->width) {
        *w = sh;
        *h = sw;
    } else {
        *w = sw;
        *h = sh;
    }
}

int capture_probe(int *w, int *h)
{
    pthread_mutex_lock(&capture_lock);
    struct fb_entry *e;
    int status = acquire(&e);
    if (status == 0)
        picture_size(e, 1, w, h);
    pthread_mutex_unlock(&capture_lock);
    return status;
}

/* Grows the row buffer to hold size bytes; 0 when memory is short. */
static int grow_rows(size_t size)
{
    if (cap.row_size >= size)
        return 1;
    uint8_t *grown = (uint8_t *)realloc(cap.row, size);
    if (!grown)
        return 0;
    cap.row = grown;
    cap.row_size = size;
    return 1;
}

int capture_grab(uint8_t *rgb, size_t size, int scale, int *w, int *h)
{
    uint64_t t0 = sys_now_ns();
    pthread_mutex_lock(&capture_lock);

    struct fb_entry *e;
    int status = acquire(&e);
    if (status != 0) {
        pthread_mutex_unlock(&capture_lock);
        return status;
    }

    if (scale < 1)
        scale = 1;
    if (scale > 4)
        scale = 4;
    int sw = (int)(e->width / (uint32_t)scale);
    int sh = (int)(e->height / (uint32_t)scale);
    int rotate = e->height > e->width;
    int bpp = pixels_bytes(e->format);
    size_t row_bytes = (size_t)e->width * (size_t)bpp;

    if ((uint64_t)sw * (uint64_t)sh * 3u > (uint64_t)size) {
        pthread_mutex_unlock(&capture_lock);
        return CAPTURE_NO_MEMORY;
    }
    if (!grow_rows(rotate && scale == 1 ? row_bytes * (size_t)block_rows : row_bytes)) {
        pthread_mutex_unlock(&capture_lock);
        return CAPTURE_NO_MEMORY;
    }

    /* The mapping (possibly uncached) is only read by whole-row copies; conversion reads RAM. */
    const uint8_t *base = e->address + e->offset;
    if (rotate && scale == 1) {
        /* Framebuffer row i is picture column sh - 1 - i: a block of rows is a block of columns. */
        for (int i = 0; i < sh; i += block_rows) {
            int rows = sh - i < block_rows ? sh - i : block_rows;
            if (e->pitch == row_bytes) {
                memcpy(cap.row, base + (size_t)i * e->pitch, (size_t)rows * row_bytes);
            } else {
                for (int k = 0; k < rows; k++)
                    memcpy(cap.row + (size_t)k * row_bytes, base + (size_t)(i + k) * e->pitch, row_bytes);
            }
            pixels_convert_turned(cap.row, row_bytes, rows, sw, e->format, rgb + (size_t)(sh - i - rows) * 3,
                                  (size_t)sh * 3);
        }
    } else {
        for (int i = 0; i < sh; i++) {
            memcpy(cap.row, base + (size_t)i * (size_t)scale * e->pitch, row_bytes);
            if (rotate)
                pixels_convert(cap.row, e->format, sw, scale, rgb + (size_t)(sh - 1 - i) * 3, (size_t)sh * 3);
            else
                pixels_convert(cap.row, e->format, sw, scale, rgb + (size_t)i * (size_t)sw * 3, 3);
        }
    }

    cap.last_ms = (unsigned)((sys_now_ns() - t0) / 1000000u);
    pthread_mutex_unlock(&capture_lock);
    *w = rotate ? sh : sw;
    *h = rotate ? sw : sh;
    return 0;
}

/*
 * A block of turned rows (picture columns) whose framebuffer rows may differ
 * from the kept ones: flags in here the bands (framebuffer columns) where any
 * row differs, from each differing row's first to last differing byte.
 */
static void turned_differences(const uint8_t *block, const uint8_t *kept, int rows, size_t row_bytes, int bpp,
                               uint8_t *here)
{
    const size_t band_bytes = (size_t)BAND_ROWS * (size_t)bpp;
    for (int k = 0; k < rows; k++) {
        const uint8_t *now = block + (size_t)k * row_bytes, *before = kept + (size_t)k * row_bytes;
        if (bytes_equal(now, before, row_bytes))
            continue;
        size_t first, last;
        bytes_difference(now, before, row_bytes, &first, &last);
        for (size_t band = first / band_bytes; band <= last / band_bytes; band++)
            here[band] = 1;
    }
}

int capture_grab_bands(uint8_t *rgb, size_t size, uint8_t *changed, int *w, int *h)
{
    uint64_t t0 = sys_now_ns();
    pthread_mutex_lock(&capture_lock);

    struct fb_entry *e;
    int status = acquire(&e);
    if (status != 0) {
        pthread_mutex_unlock(&capture_lock);
        return status;
    }

    const int sw = (int)e->width, sh = (int)e->height;
    const int rotate = e->height > e->width;
    const int bpp = pixels_bytes(e->format);
    const size_t row_bytes = (size_t)e->width * (size_t)bpp;
    const size_t pitch = (size_t)(rotate ? sh : sw) * 3; /* of the picture */
    const int bands = bands_count(rotate ? sw : sh);
    if ((uint64_t)sw * (uint64_t)sh * 3u > (uint64_t)size || !grow_rows(row_bytes * (size_t)block_rows)) {
        pthread_mutex_unlock(&capture_lock);
        return CAPTURE_NO_MEMORY;
    }

    /* The kept copy answers for rgb only if it is of this layout; without memory for one, everything is new. */
    const size_t kept_bytes = row_bytes * (size_t)sh;
    int compare = cap.kept_valid && cap.kept_width == e->width && cap.kept_height == e->height &&
                  cap.kept_format == e->format;
    if (!compare) {
        cap.kept_valid = 0;
        if (cap.kept_size < kept_bytes) {
            free(cap.kept);
            cap.kept = (uint8_t *)malloc(kept_bytes);
            cap.kept_size = cap.kept ? kept_bytes : 0;
        }
    }
    const int keep = cap.kept_size >= kept_bytes;
    memset(changed, compare ? 0 : 1, (size_t)bands);

    const uint8_t *base = e->address + e->offset;
    uint8_t here[BAND_MAX];
    for (int i = 0; i < sh; i += block_rows) {
        const int rows = sh - i < block_rows ? sh - i : block_rows;
        const size_t block_bytes = (size_t)rows * row_bytes;
        /* The mapping is only read by whole-row copies. */
        if (e->pitch == row_bytes) {
            memcpy(cap.row, base + (size_t)i * e->pitch, block_bytes);
        } else {
            for (int k = 0; k < rows; k++)
                memcpy(cap.row + (size_t)k * row_bytes, base + (size_t)(i + k) * e->pitch, row_bytes);
        }
        uint8_t *kept = keep ? cap.kept + (size_t)i * row_bytes : NULL;
        if (compare && bytes_equal(cap.row, kept, block_bytes))
            continue;

        if (rotate) {
            /* These rows are picture columns sh - i - rows .. sh - i - 1; band b is framebuffer columns of it. */
            memset(here, compare ? 0 : 1, (size_t)bands);
            if (compare)
                turned_differences(cap.row, kept, rows, row_bytes, bpp, here);
            for (int b = 0; b < bands; b++) {
                if (!here[b])
                    continue;
                int n0 = b * BAND_ROWS, n = sw - n0 < BAND_ROWS ? sw - n0 : BAND_ROWS;
                pixels_convert_turned(cap.row + (size_t)n0 * (size_t)bpp, row_bytes, rows, n, e->format,
                                      rgb + (size_t)n0 * pitch + (size_t)(sh - i - rows) * 3, pitch);
                changed[b] = 1;
            }
        } else {
            /* These rows are picture rows i .. i + rows - 1: whole bands. */
            for (int top = 0; top < rows; top += BAND_ROWS) {
                int band_rows = rows - top < BAND_ROWS ? rows - top : BAND_ROWS;
                const uint8_t *now = cap.row + (size_t)top * row_bytes;
                if (compare && bytes_equal(now, kept + (size_t)top * row_bytes, (size_t)band_rows * row_bytes))
                    continue;
                for (int k = 0; k < band_rows; k++)
                    pixels_convert(now + (size_t)k * row_bytes, e->format, sw, 1,
                                   rgb + (size_t)(i + top + k) * pitch, 3);
                changed[(i + top) / BAND_ROWS] = 1;
            }
        }
        if (keep)
            memcpy(kept, cap.row, block_bytes);
    }
    cap.kept_valid = keep;
    cap.kept_width = e->width;
    cap.kept_height = e->height;
    cap.kept_format = e->format;

    cap.last_ms = (unsigned)((sys_now_ns() - t0) / 1000000u);
    pthread_mutex_unlock(&capture_lock);
    *w = rotate ? sh : sw;
    *h = rotate ? sw : sh;
    return 0;
}

void capture_forget_picture(void)
{
    pthread_mutex_lock(&capture_lock);
    cap.kept_valid = 0;
    pthread_mutex_unlock(&capture_lock);
}

const char *capture_error_text(int status)
{
    switch (status) {
    case CAPTURE_NO_DISPLAY:
        return "no lit display found under /dev/dri";
    case CAPTURE_NEEDS_ROOT:
        return "the framebuffer can't be read (needs root)";
    case CAPTURE_UNSUPPORTED:
        return "unsupported framebuffer format (tiled, or not RGB)";
    case CAPTURE_MAP_FAILED:
        return "the framebuffer can't be mapped";
    case CAPTURE_NO_MEMORY:
        return "out of memory";
    case CAPTURE_GONE:
        return "the framebuffer went away";
    default:
        return "capture failed";
    }
}

unsigned capture_last_ms(void)
{
    pthread_mutex_lock(&capture_lock);
    unsigned ms = cap.last_ms;
    pthread_mutex_unlock(&capture_lock);
    return ms;
}
