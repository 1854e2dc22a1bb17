#include "RecordQueue.h"

#include <pthread.h>

RecordQueue::RecordQueue() : m_thread([this] { work(); }) {}

RecordQueue::~RecordQueue()
{
    {
        std::lock_guard guard(m_mutex);
        m_ending = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void RecordQueue::post(std::function<void()> task)
{
    {
        std::lock_guard guard(m_mutex);
        m_tasks.push_back({false, std::move(task)});
    }
    m_wake.notify_one();
}

void RecordQueue::postPicture(std::function<void()> task)
{
    {
        std::lock_guard guard(m_mutex);
        for (Task &waiting : m_tasks)
            if (waiting.picture) {
                waiting.run = std::move(task);
                ++m_dropped;
                return;
            }
        m_tasks.push_back({true, std::move(task)});
    }
    m_wake.notify_one();
}

void RecordQueue::drain()
{
    std::unique_lock guard(m_mutex);
    m_idle.wait(guard, [this] { return m_tasks.empty() && !m_running; });
}

int RecordQueue::droppedPictures() const
{
    std::lock_guard guard(m_mutex);
    return m_dropped;
}

void RecordQueue::work()
{
    pthread_setname_np(pthread_self(), "vantler-record");
    std::unique_lock guard(m_mutex);
    for (;;) {
        m_wake.wait(guard, [this] { return m_ending || !m_tasks.empty(); });
        if (m_tasks.empty()) {
            if (m_ending)
                return;
            continue;
        }
        Task task = std::move(m_tasks.front());
        m_tasks.pop_front();
        m_running = true;
        guard.unlock();
        task.run();
        guard.lock();
        m_running = false;
        if (m_tasks.empty())
            m_idle.notify_all();
    }
}
