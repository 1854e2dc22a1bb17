/*
 * zlib, loaded at run time (the agent does not link it): the functions the
 * PNG writer uses, with zlib's own prototypes so no zlib headers are needed.
 */
#ifndef VANTLER_AGENT_ZLIB_BINDING_H
#define VANTLER_AGENT_ZLIB_BINDING_H

#include <stddef.h>
#include <stdint.h>

typedef unsigned long z_ulong;

/* zlib's z_stream, whose layout has not changed since zlib 1.0. */
struct zlib_stream {
    const unsigned char *next_in;
    unsigned avail_in;
    z_ulong total_in;
    unsigned char *next_out;
    unsigned avail_out;
    z_ulong total_out;
    const char *msg;
    void *state;
    void *(*zalloc)(void *opaque, unsigned items, unsigned size);
    void (*zfree)(void *opaque, void *address);
    void *opaque;
    int data_type;
    z_ulong adler;
    z_ulong reserved;
};

enum {
    ZLIB_OK = 0,
    ZLIB_STREAM_END = 1,
    ZLIB_FULL_FLUSH = 3,
    ZLIB_FINISH = 4,
    ZLIB_DEFLATED = 8,
};

struct zlib_functions {
    /* The whole-frame encoder's three; the agent needs them to start. */
    int (*compress2)(unsigned char *dest, z_ulong *dest_len, const unsigned char *source, z_ulong source_len,
                     int level);
    z_ulong (*compress_bound)(z_ulong source_len);
    z_ulong (*crc32)(z_ulong crc, const unsigned char *buf, unsigned len);
    /* The band encoder's; it is used only when all of them are present and the combines prove right. */
    int (*deflate_init2)(struct zlib_stream *stream, int level, int method, int window_bits, int mem_level,
                         int strategy, const char *version, int stream_size);
    int (*deflate)(struct zlib_stream *stream, int flush);
    int (*deflate_reset)(struct zlib_stream *stream);
    z_ulong (*adler32)(z_ulong adler, const unsigned char *buf, unsigned len);
    z_ulong (*adler32_combine)(z_ulong adler1, z_ulong adler2, long len2);
    z_ulong (*crc32_combine)(z_ulong crc1, z_ulong crc2, long len2);
};

/*
 * Loads libz.so.1 once (reusing it when the process already has it) and
 * returns its functions; any of them may be null, all are when there is no
 * zlib. Safe to call from any thread.
 */
const struct zlib_functions *zlib_load(void);

/* 1 when the band encoder's functions are all there and combine checksums as zlib's own do. */
int zlib_has_bands(void);

#endif
