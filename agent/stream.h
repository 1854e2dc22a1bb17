/*
 * The agent's standard output: the header line, then frame and heartbeat
 * records. Each call returns 0, or -1 when the write failed (exit status 8).
 */
#ifndef VANTLER_AGENT_STREAM_H
#define VANTLER_AGENT_STREAM_H

#include <stddef.h>
#include <stdint.h>

/* Makes stdout fully buffered (64 KiB) and writes "VANTLER 1"; it reaches the pipe with the first flush. */
void stream_begin(void);

int stream_frame(uint64_t sequence, uint64_t micros, const uint8_t *png, size_t length);
int stream_heartbeat(uint64_t sequence, uint64_t micros);
int stream_flush(void);

/* The last status line of a normal run. */
void stream_statistics(uint64_t frames, uint32_t changed, uint64_t elapsed_ms, uint64_t capture_total_ms);

#endif
