#pragma once

#include <QtGlobal>

// What every thread of a session does first, and how it writes to a pipe.
namespace SessionThreads {
// Names the calling thread (as top and debuggers show it; at most 15
// characters) and blocks SIGPIPE on it: a write to a pipe whose reader went
// away then fails with EPIPE instead of ending the program.
void enter(const char *name);
// Blocks SIGPIPE on the calling thread (as enter() does).
void blockPipeSignal();
// Writes all of `data`, retrying after interruptions. False on failure, with
// errno set.
bool writeAll(int fd, const char *data, qsizetype size);
}
