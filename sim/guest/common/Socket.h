// Unix-domain SOCK_SEQPACKET helpers shared by the guest programs.
#pragma once

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sim {

inline sockaddr_un socketAddress(const char *path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    return address;
}

// A non-blocking listener at path, replacing a stale socket file, with the
// given file mode (the socket is the access check: only its owner may talk).
inline int listenSeqpacket(const char *path, mode_t mode) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address = socketAddress(path);
    unlink(path);
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        chmod(path, mode) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline int connectSeqpacket(const char *path) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address = socketAddress(path);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Waits at most timeoutMs for one datagram; returns its length or -1.
inline ssize_t receiveWithin(int fd, void *buffer, size_t size, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready != 1) return -1;
    return recv(fd, buffer, size, MSG_DONTWAIT);
}

}  // namespace sim
