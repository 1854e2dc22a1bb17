/*
 * Start-up shim for the armhf build (see glibc_compat.h).
 *
 * crt1.o from glibc 2.34 and later calls __libc_start_main@GLIBC_2.34, which
 * older systems lack. The link wraps that call and forwards it to the
 * GLIBC_2.4 entry point. The new crt1.o passes no init and fini functions;
 * old glibc then runs no constructors of the executable, which is why the
 * agent has none (it keeps no static objects with constructors).
 */
#include <stddef.h>

__asm__(".symver __libc_start_main_v24,__libc_start_main@GLIBC_2.4");

typedef int (*vantler_main_fn)(int, char **, char **);

extern "C" int __libc_start_main_v24(vantler_main_fn main, int argc, char **argv,
                                     void (*init)(void), void (*fini)(void),
                                     void (*rtld_fini)(void), void *stack_end);

extern "C" int __wrap___libc_start_main(vantler_main_fn main, int argc, char **argv,
                                        void (*init)(void), void (*fini)(void),
                                        void (*rtld_fini)(void), void *stack_end)
{
    return __libc_start_main_v24(main, argc, argv, init, fini, rtld_fini, stack_end);
}
