#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// One named worker thread that runs posted tasks one after another, in the
// order they were posted.
class SerialQueue
{
public:
    // `name` is the thread's name as the system shows it (at most 15 bytes).
    explicit SerialQueue(std::string name);
    // Runs what is still queued, then ends the thread. Never call it from a
    // task of this queue.
    ~SerialQueue();

    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    void post(std::function<void()> task);
    bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    void run();

    std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_ending = false;
    std::thread m_thread;
};

// Runs `task` on the application's main thread, from its event loop. Without
// an application object the task is dropped.
void runOnMainThread(std::function<void()> task);
