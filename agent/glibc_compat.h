/*
 * Forced into every translation unit of the armhf build.
 *
 * The instrument ships an old glibc. Debian's cross toolchain binds the
 * symbols that moved from libpthread and libdl into libc (glibc 2.34) to their
 * new GLIBC_2.34 versions, which the instrument's loader cannot resolve. Bind
 * them to the versions every ARM hard-float glibc has (GLIBC_2.4) instead;
 * libpthread.so.0 and libdl.so.2 are named in the link so that old systems
 * find them where they lived.
 */
#ifndef VANTLER_GLIBC_COMPAT_H
#define VANTLER_GLIBC_COMPAT_H

__asm__(".symver pthread_create,pthread_create@GLIBC_2.4");
__asm__(".symver pthread_join,pthread_join@GLIBC_2.4");
__asm__(".symver pthread_once,pthread_once@GLIBC_2.4");
__asm__(".symver dlopen,dlopen@GLIBC_2.4");
/* glibc 2.28 gave 32-bit systems a new fcntl; F_SETFL behaves the same in both. */
__asm__(".symver fcntl,fcntl@GLIBC_2.4");
__asm__(".symver dlsym,dlsym@GLIBC_2.4");

#endif
