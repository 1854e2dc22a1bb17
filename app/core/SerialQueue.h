#pragma once

#include "WorkerThread.h"

#include <functional>
#include <string>

// One named worker thread that runs posted tasks one after another, in the
// order they were posted.
class SerialQueue
{
public:
    // `name` is the thread's name as the system shows it (at most 15 bytes).
    explicit SerialQueue(std::string name)
        : m_worker(std::move(name), WorkerThread<std::function<void()>>::Stop::drain,
                   [](std::function<void()> &task) { task(); })
    {
        m_worker.start();
    }
    // Runs what is still queued, then ends the thread. Never call it from a
    // task of this queue.
    ~SerialQueue() = default;

    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    void post(std::function<void()> task) { m_worker.post(std::move(task)); }
    bool isCurrent() const { return m_worker.isCurrent(); }

private:
    WorkerThread<std::function<void()>> m_worker;
};
