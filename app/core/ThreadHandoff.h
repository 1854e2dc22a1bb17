#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <concepts>
#include <functional>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

// Work handed from one thread to another through Qt: a functor queued to a
// context object's thread, or started on a thread pool. Qt's event queue and
// pool lock with primitives ThreadSanitizer cannot see when Qt itself is not
// built with it, so under ThreadSanitizer the handed-off functor announces the
// edge itself: a release once it sits where the other thread will find it, an
// acquire there before it is run or destroyed. Elsewhere the functor passes
// through unchanged.

#if defined(__SANITIZE_THREAD__)

template <typename F> class HandedOffTask
{
public:
    explicit HandedOffTask(F task) : m_task(std::move(task))
    {
        __tsan_release(this);
    }

    HandedOffTask(HandedOffTask &&other) : m_task(std::move(other.m_task))
    {
        __tsan_release(this);
    }

    // Thread pools keep their work in a std::function, which must be copyable.
    HandedOffTask(const HandedOffTask &other)
        requires std::copy_constructible<F>
        : m_task(other.m_task)
    {
        __tsan_release(this);
    }

    HandedOffTask &operator=(const HandedOffTask &) = delete;
    HandedOffTask &operator=(HandedOffTask &&) = delete;

    ~HandedOffTask()
    {
        // A task dropped unrun is destroyed by the receiving side as well.
        __tsan_acquire(this);
    }

    decltype(auto) operator()()
    {
        __tsan_acquire(this);
        return m_task();
    }

private:
    F m_task;
};

template <typename F> HandedOffTask<std::decay_t<F>> handedOff(F &&task)
{
    return HandedOffTask<std::decay_t<F>>(std::forward<F>(task));
}

#else

template <typename F> F &&handedOff(F &&task)
{
    return std::forward<F>(task);
}

#endif

// Runs `task` on the thread of `context`, dropped if `context` is gone by then.
template <typename F> void postToThread(QObject *context, F &&task)
{
    QMetaObject::invokeMethod(context, handedOff(std::forward<F>(task)), Qt::QueuedConnection);
}

// Runs `task` on the application's main thread, from its event loop. Without
// an application object the task is dropped.
inline void runOnMainThread(std::function<void()> task)
{
    if (QCoreApplication *application = QCoreApplication::instance())
        postToThread(application, std::move(task));
}
