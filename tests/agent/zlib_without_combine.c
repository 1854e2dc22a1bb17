/*
 * A libz.so.1 without adler32_combine and crc32_combine, as a zlib older than
 * 1.2.2.1 is: everything else the agent looks up is passed on to the real
 * zlib, which this library loads privately from VANTLER_TEST_REAL_ZLIB (so its
 * combine functions cannot be found through this one).
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static void *real(const char *name)
{
    static void *zlib;
    if (!zlib) {
        const char *path = getenv("VANTLER_TEST_REAL_ZLIB");
        zlib = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : NULL;
        if (!zlib) {
            fprintf(stderr, "zlib_without_combine: set VANTLER_TEST_REAL_ZLIB to the real zlib\n");
            abort();
        }
    }
    void *f = dlsym(zlib, name);
    if (!f)
        abort();
    return f;
}

typedef unsigned long ulong;

int compress2(unsigned char *dest, ulong *dest_len, const unsigned char *source, ulong source_len, int level)
{
    return ((int (*)(unsigned char *, ulong *, const unsigned char *, ulong, int))real("compress2"))(
        dest, dest_len, source, source_len, level);
}

ulong compressBound(ulong source_len)
{
    return ((ulong(*)(ulong))real("compressBound"))(source_len);
}

ulong crc32(ulong crc, const unsigned char *buf, unsigned len)
{
    return ((ulong(*)(ulong, const unsigned char *, unsigned))real("crc32"))(crc, buf, len);
}

ulong adler32(ulong adler, const unsigned char *buf, unsigned len)
{
    return ((ulong(*)(ulong, const unsigned char *, unsigned))real("adler32"))(adler, buf, len);
}

int deflateInit2_(void *stream, int level, int method, int window_bits, int mem_level, int strategy,
                  const char *version, int stream_size)
{
    return ((int (*)(void *, int, int, int, int, int, const char *, int))real("deflateInit2_"))(
        stream, level, method, window_bits, mem_level, strategy, version, stream_size);
}

int deflate(void *stream, int flush)
{
    return ((int (*)(void *, int))real("deflate"))(stream, flush);
}

int deflateReset(void *stream)
{
    return ((int (*)(void *))real("deflateReset"))(stream);
}

int deflateEnd(void *stream)
{
    return ((int (*)(void *))real("deflateEnd"))(stream);
}
