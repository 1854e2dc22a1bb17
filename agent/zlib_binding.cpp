#include "zlib_binding.h"

#include <dlfcn.h>
#include <pthread.h>

static struct zlib_functions zlib;
static int bands_usable;
static pthread_once_t zlib_once = PTHREAD_ONCE_INIT;

/*
 * The combine functions take their length as z_off_t, which a zlib built
 * with 64-bit file offsets on a 32-bit system would read differently from
 * the long passed here. A known answer shows whether the call is understood;
 * if it is not, the whole-frame encoder is used instead.
 */
static int combines_agree(void)
{
    static const unsigned char text[] = "vantler-capture bands";
    const unsigned whole = sizeof text - 1, first = 9;
    z_ulong a1 = zlib.adler32(1, text, first), a2 = zlib.adler32(1, text + first, whole - first);
    z_ulong c1 = zlib.crc32(0, text, first), c2 = zlib.crc32(0, text + first, whole - first);
    return zlib.adler32_combine(a1, a2, (long)(whole - first)) == zlib.adler32(1, text, whole) &&
           zlib.crc32_combine(c1, c2, (long)(whole - first)) == zlib.crc32(0, text, whole);
}

static void load(void)
{
    void *handle = dlopen("libz.so.1", RTLD_NOLOAD | RTLD_NOW);
    if (!handle)
        handle = dlopen("libz.so.1", RTLD_NOW);
    if (!handle)
        return; /* never closed once open */
    zlib.compress_bound = (z_ulong(*)(z_ulong))dlsym(handle, "compressBound");
    zlib.crc32 = (z_ulong(*)(z_ulong, const unsigned char *, unsigned))dlsym(handle, "crc32");
    zlib.compress2 =
        (int (*)(unsigned char *, z_ulong *, const unsigned char *, z_ulong, int))dlsym(handle, "compress2");
    zlib.deflate_init2 = (int (*)(struct zlib_stream *, int, int, int, int, int, const char *, int))dlsym(
        handle, "deflateInit2_");
    zlib.deflate = (int (*)(struct zlib_stream *, int))dlsym(handle, "deflate");
    zlib.deflate_reset = (int (*)(struct zlib_stream *))dlsym(handle, "deflateReset");
    zlib.adler32 = (z_ulong(*)(z_ulong, const unsigned char *, unsigned))dlsym(handle, "adler32");
    zlib.adler32_combine = (z_ulong(*)(z_ulong, z_ulong, long))dlsym(handle, "adler32_combine");
    zlib.crc32_combine = (z_ulong(*)(z_ulong, z_ulong, long))dlsym(handle, "crc32_combine");
    bands_usable = zlib.crc32 && zlib.compress_bound && zlib.deflate_init2 && zlib.deflate && zlib.deflate_reset &&
                   zlib.adler32 && zlib.adler32_combine && zlib.crc32_combine && combines_agree();
}

const struct zlib_functions *zlib_load(void)
{
    pthread_once(&zlib_once, load);
    return &zlib;
}

int zlib_has_bands(void)
{
    pthread_once(&zlib_once, load);
    return bands_usable;
}
