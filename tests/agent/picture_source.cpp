/*
 * A picture source that stands in for the framebuffer capture, so tests can
 * drive the real capture loop and stream writer. Behaviour is set through
 * the environment:
 *   VANTLER_TEST_SIZE=WxH          picture size (default 64x40)
 *   VANTLER_TEST_PROBE_STATUS=n    the probe fails with status n
 *   VANTLER_TEST_CHANGE_EVERY=n    the picture changes every n-th capture (0: never)
 *   VANTLER_TEST_NOISE=1           every capture is new random noise
 *   VANTLER_TEST_FAIL_AT=k         capture number k (0-based) fails with "went away"
 *   VANTLER_TEST_RESIZE_AT=k       capture number k reports a turned picture
 *   VANTLER_TEST_CAPTURE_MS=n      the duration each capture reports
 *   VANTLER_TEST_HOG_MB=n          the probe keeps n MiB allocated (address-space pressure)
 *   VANTLER_TEST_STOP_AT_PROBE=1   the probe raises SIGTERM (a stop before the first iteration)
 *   VANTLER_TEST_PICTURE=hex       every capture is exactly these W x H x 3 bytes
 *   VANTLER_TEST_MARK_CAPTURES=1   each capture starts with access("VANTLER_TEST_CAPTURE"), a
 *                                  system call that marks frame boundaries in a system-call trace
 *   VANTLER_TEST_OLD_MALLOPT=1     mallopt refuses an mmap threshold above 512 KiB, as glibc
 *                                  before 2.35 does on 32-bit systems (the instrument's)
 * Pixel (x, y) of picture version v is ((x*7 + v*13) & 255, (y*5 + v*3) & 255, (x ^ y) & 255).
 */
#include <dlfcn.h>
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bands.h"
#include "capture.h"

static int width = 64, height = 40;
static long captures;
static unsigned noise_state = 12345;

static long env_long(const char *name, long fallback)
{
    const char *v = getenv(name);
    return v && *v ? strtol(v, NULL, 10) : fallback;
}

extern "C" int mallopt(int param, int value) __THROW
{
    typedef int (*mallopt_fn)(int, int);
    mallopt_fn real = (mallopt_fn)dlsym(RTLD_NEXT, "mallopt");
    if (param == M_MMAP_THRESHOLD && value > 512 * 1024 && env_long("VANTLER_TEST_OLD_MALLOPT", 0))
        return 0;
    return real ? real(param, value) : 0;
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* The literal picture, when one is set and its length fits; 1 when rgb was filled. */
static int literal_picture(uint8_t *rgb, size_t size)
{
    const char *hex = getenv("VANTLER_TEST_PICTURE");
    if (!hex || strlen(hex) != size * 2)
        return 0;
    for (size_t i = 0; i < size; i++) {
        int high = hex_digit(hex[2 * i]), low = hex_digit(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return 0;
        rgb[i] = (uint8_t)(high << 4 | low);
    }
    return 1;
}

int capture_probe(int *w, int *h)
{
    const char *size = getenv("VANTLER_TEST_SIZE");
    if (size)
        sscanf(size, "%dx%d", &width, &height);
    long hog = env_long("VANTLER_TEST_HOG_MB", 0);
    if (hog > 0) {
        size_t bytes = (size_t)hog << 20;
        char *block = (char *)malloc(bytes);
        if (block)
            memset(block, 1, bytes);
    }
    if (env_long("VANTLER_TEST_STOP_AT_PROBE", 0))
        raise(SIGTERM);
    int status = (int)env_long("VANTLER_TEST_PROBE_STATUS", 0);
    if (status != 0)
        return status;
    *w = width;
    *h = height;
    return 0;
}

int capture_grab(uint8_t *rgb, size_t size, int scale, int *w, int *h)
{
    (void)scale;
    if (env_long("VANTLER_TEST_MARK_CAPTURES", 0))
        access("VANTLER_TEST_CAPTURE", F_OK);
    long index = captures++;
    if (index == env_long("VANTLER_TEST_FAIL_AT", -1))
        return CAPTURE_GONE;
    if ((size_t)width * (size_t)height * 3 > size)
        return CAPTURE_NO_MEMORY;
    long every = env_long("VANTLER_TEST_CHANGE_EVERY", 1);
    long version = every > 0 ? index / every : 0;
    int noise = (int)env_long("VANTLER_TEST_NOISE", 0);
    int literal = literal_picture(rgb, (size_t)width * (size_t)height * 3);
    for (int y = 0; y < height && !literal; y++) {
        for (int x = 0; x < width; x++) {
            uint8_t *p = rgb + ((size_t)y * (size_t)width + (size_t)x) * 3;
            if (noise) {
                for (int c = 0; c < 3; c++) {
                    noise_state = noise_state * 1103515245u + 12345u;
                    p[c] = (uint8_t)(noise_state >> 16);
                }
            } else {
                p[0] = (uint8_t)((x * 7 + version * 13) & 255);
                p[1] = (uint8_t)((y * 5 + version * 3) & 255);
                p[2] = (uint8_t)((x ^ y) & 255);
            }
        }
    }
    *w = width;
    *h = height;
    if (index == env_long("VANTLER_TEST_RESIZE_AT", -1)) {
        *w = height;
        *h = width;
    }
    return 0;
}

/* Every band is new to the loop: it compares them all with the picture last sent. */
int capture_grab_bands(uint8_t *rgb, size_t size, uint8_t *changed, int *w, int *h)
{
    int status = capture_grab(rgb, size, 1, w, h);
    if (status == 0)
        memset(changed, 1, (size_t)bands_count(*h));
    return status;
}

void capture_forget_picture(void)
{
}

const char *capture_error_text(int status)
{
    switch (status) {
    case CAPTURE_NO_DISPLAY:
        return "no lit display found under /dev/dri";
    case CAPTURE_NEEDS_ROOT:
        return "the framebuffer can't be read (needs root)";
    case CAPTURE_GONE:
        return "the framebuffer went away";
    default:
        return "capture failed";
    }
}

unsigned capture_last_ms(void)
{
    return (unsigned)env_long("VANTLER_TEST_CAPTURE_MS", 0);
}
