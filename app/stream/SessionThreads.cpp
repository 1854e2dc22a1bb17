#include "SessionThreads.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

void SessionThreads::enter(const char *name)
{
    pthread_setname_np(pthread_self(), name);
    blockPipeSignal();
}

void SessionThreads::blockPipeSignal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool SessionThreads::writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}
