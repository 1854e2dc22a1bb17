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
 * Pixel (x, y) of picture version v is ((x*7 + v*13) & 255, (y*5 + v*3) & 255, (x ^ y) & 255).
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "capture.h"

static int width = 64, height = 40;
static long captures;
static unsigned noise_state = 12345;

static long env_long(const char *name, long fallback)
{
    const char *v = getenv(name);
    return v && *v ? strtol(v, NULL, 10) : fallback;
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
    long index = captures++;
    if (index == env_long("VANTLER_TEST_FAIL_AT", -1))
        return CAPTURE_GONE;
    if ((size_t)width * (size_t)height * 3 > size)
        return CAPTURE_NO_MEMORY;
    long every = env_long("VANTLER_TEST_CHANGE_EVERY", 1);
    long version = every > 0 ? index / every : 0;
    int noise = (int)env_long("VANTLER_TEST_NOISE", 0);
    for (int y = 0; y < height; y++) {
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
