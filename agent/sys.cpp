/* The production system-call layer: thin wrappers over the C library. */
#include "sys.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#ifdef VANTLER_OLD_GLIBC
/* fstat became a libc symbol in glibc 2.33; older systems only export __fxstat64. */
extern "C" int __fxstat64(int version, int fd, struct stat64 *buf);
__asm__(".symver __fxstat64,__fxstat64@GLIBC_2.4");
#endif

int sys_open(const char *path, int flags)
{
    return open(path, flags);
}

int sys_close(int fd)
{
    return close(fd);
}

int sys_ioctl(int fd, unsigned long request, void *arg)
{
    int r;
    do {
        r = ioctl(fd, request, arg);
    } while (r == -1 && (errno == EINTR || errno == EAGAIN));
    return r;
}

void *sys_mmap(size_t length, int prot, int flags, int fd, uint64_t offset)
{
#ifdef VANTLER_OLD_GLIBC
    return mmap64(NULL, length, prot, flags, fd, (off64_t)offset);
#else
    return mmap(NULL, length, prot, flags, fd, (off_t)offset);
#endif
}

int sys_munmap(void *address, size_t length)
{
    return munmap(address, length);
}

ssize_t sys_read(int fd, void *buffer, size_t count)
{
    return read(fd, buffer, count);
}

ssize_t sys_write(int fd, const void *buffer, size_t count)
{
    return write(fd, buffer, count);
}

ssize_t sys_pread(int fd, void *buffer, size_t count, uint64_t offset)
{
    /* Addresses above 2 GiB need the 64-bit offset on a 32-bit system. */
    return pread64(fd, buffer, count, (off64_t)offset);
}

int sys_set_flags(int fd, int flags)
{
    return fcntl(fd, F_SETFL, flags);
}

int sys_fstat(int fd, mode_t *mode, uid_t *owner)
{
#ifdef VANTLER_OLD_GLIBC
    struct stat64 st;
    if (__fxstat64(3, fd, &st) != 0)
        return -1;
#else
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
#endif
    *mode = st.st_mode;
    *owner = st.st_uid;
    return 0;
}

uid_t sys_getuid(void)
{
    return getuid();
}

int sys_seqpacket_socket(void)
{
    return socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

int sys_connect_unix(int fd, const char *path)
{
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    return connect(fd, (struct sockaddr *)&address, sizeof address);
}

ssize_t sys_send(int fd, const void *buffer, size_t count, int flags)
{
    return send(fd, buffer, count, flags);
}

ssize_t sys_recv(int fd, void *buffer, size_t count, int flags)
{
    return recv(fd, buffer, count, flags);
}

int sys_poll(struct pollfd *fds, unsigned count, int timeout_ms)
{
    return poll(fds, count, timeout_ms);
}

ssize_t sys_readlink(const char *path, char *buffer, size_t size)
{
    return readlink(path, buffer, size);
}

int sys_list_dir(const char *path, int (*visit)(const char *name, void *context), void *context)
{
    DIR *dir = opendir(path);
    if (!dir)
        return -1;
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL) {
        if (visit(entry->d_name, context))
            break;
    }
    closedir(dir);
    return 0;
}

FILE *sys_fopen(const char *path, const char *mode)
{
    return fopen(path, mode);
}

uint64_t sys_now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

void sys_sleep_us(unsigned us)
{
    struct timespec left;
    left.tv_sec = (time_t)(us / 1000000u);
    left.tv_nsec = (long)(us % 1000000u) * 1000;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
