/*
 * The system calls that reach devices, sockets, files and other processes.
 * Production links sys.cpp; the device tests link a fake of their own, so
 * the real capture, touch, bridge and sequencer code runs against fake
 * devices without a change of path or behaviour.
 */
#ifndef VANTLER_AGENT_SYS_H
#define VANTLER_AGENT_SYS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

struct pollfd;

#ifdef __cplusplus
extern "C" {
#endif

int sys_open(const char *path, int flags);
int sys_close(int fd);
int sys_ioctl(int fd, unsigned long request, void *arg);
void *sys_mmap(size_t length, int prot, int flags, int fd, uint64_t offset);
int sys_munmap(void *address, size_t length);
ssize_t sys_read(int fd, void *buffer, size_t count);
ssize_t sys_write(int fd, const void *buffer, size_t count);
ssize_t sys_pread(int fd, void *buffer, size_t count, uint64_t offset);
int sys_set_flags(int fd, int flags);

/* fstat, reduced to what is checked: the file type bits and the owner. */
int sys_fstat(int fd, mode_t *mode, uid_t *owner);
uid_t sys_getuid(void);

/* A non-blocking, close-on-exec Unix sequenced-packet socket, and its connect. */
int sys_seqpacket_socket(void);
int sys_connect_unix(int fd, const char *path);
ssize_t sys_send(int fd, const void *buffer, size_t count, int flags);
ssize_t sys_recv(int fd, void *buffer, size_t count, int flags);
int sys_poll(struct pollfd *fds, unsigned count, int timeout_ms);

ssize_t sys_readlink(const char *path, char *buffer, size_t size);
/* Calls visit for each entry name of a directory until it returns non-zero; -1 when the directory can't be read. */
int sys_list_dir(const char *path, int (*visit)(const char *name, void *context), void *context);
FILE *sys_fopen(const char *path, const char *mode);

/* The monotonic clock in nanoseconds, and a sleep on it. */
uint64_t sys_now_ns(void);
void sys_sleep_us(unsigned us);

#ifdef __cplusplus
}
#endif

#endif
