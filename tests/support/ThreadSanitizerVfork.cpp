// Test programs built with ThreadSanitizer only.
//
// QProcess starts its children with clone(CLONE_VM | CLONE_VFORK): the child
// runs on the parent's memory until it calls exec. ThreadSanitizer's clone
// interceptor treats every clone as a fork and resets its own bookkeeping in
// the child, which here is the parent's bookkeeping: afterwards the parent's
// thread no longer holds the locks it holds (every later access looks like a
// race), and its next new thread dies as "threads after a multi-threaded
// fork". A vfork-style clone is therefore handed straight to the C library,
// as glibc's own posix_spawn does; every other clone still goes through the
// interceptor.
#include <dlfcn.h>
#include <errno.h>
#include <sched.h>
#include <stdarg.h>
#include <sys/types.h>

namespace {

using CloneFunction = int (*)(int (*)(void *), void *, int, void *, ...);

// Looked up on each call (process starts are rare), so nothing here needs the
// C++ runtime: C test programs link this too.
CloneFunction libraryClone()
{
    void *library = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        return nullptr;
    const auto function = reinterpret_cast<CloneFunction>(dlsym(library, "clone"));
    dlclose(library); // only drops the count taken above: the C library stays
    return function;
}

CloneFunction interceptedClone()
{
    return reinterpret_cast<CloneFunction>(dlsym(RTLD_NEXT, "clone"));
}

}

extern "C" int clone(int (*function)(void *), void *stack, int flags, void *argument, ...)
{
    // The optional arguments are passed on as they came; the kernel reads
    // them only for the flags that name them.
    va_list rest;
    va_start(rest, argument);
    pid_t *parentTid = va_arg(rest, pid_t *);
    void *tls = va_arg(rest, void *);
    pid_t *childTid = va_arg(rest, pid_t *);
    va_end(rest);
    const bool sharesMemoryUntilExec = (flags & CLONE_VM) && (flags & CLONE_VFORK);
    const CloneFunction target = sharesMemoryUntilExec ? libraryClone() : interceptedClone();
    if (!target) {
        errno = ENOSYS;
        return -1;
    }
    return target(function, stack, flags, argument, parentTid, tls, childTid);
}
