#include "stream.h"

#include <stdio.h>

static char stdout_buffer[65536];

void stream_begin(void)
{
    setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
    fputs("VANTLER 1\n", stdout);
}

int stream_frame(uint64_t sequence, uint64_t micros, const uint8_t *png, size_t length)
{
    if (fprintf(stdout, "F %llu %llu %zu\n", (unsigned long long)sequence, (unsigned long long)micros,
                length) <= 0)
        return -1;
    if (fwrite(png, 1, length, stdout) < length)
        return -1;
    return 0;
}

int stream_heartbeat(uint64_t sequence, uint64_t micros)
{
    if (fprintf(stdout, "H %llu %llu 0\n", (unsigned long long)sequence, (unsigned long long)micros) < 0)
        return -1;
    return 0;
}

int stream_flush(void)
{
    return fflush(stdout) == 0 ? 0 : -1;
}

void stream_statistics(uint64_t frames, uint32_t changed, uint64_t elapsed_ms, uint64_t capture_total_ms)
{
    double mean = frames ? (double)capture_total_ms / (double)frames : 0.0;
    fprintf(stderr, "ZQ_STREAM frames=%llu changed=%u elapsed_ms=%llu capture_mean_ms=%.1f\n",
            (unsigned long long)frames, changed, (unsigned long long)elapsed_ms, mean);
}
