#include "RecordQueue.h"

#include <algorithm>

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
        m_tasks.push_back({Kind::call, 0, std::move(task)});
    }
    m_wake.notify_one();
}

void RecordQueue::postPicture(std::function<void()> task)
{
    {
        std::lock_guard guard(m_mutex);
        for (auto waiting = m_tasks.rbegin(); waiting != m_tasks.rend() && waiting->kind != Kind::call; ++waiting)
            if (waiting->kind == Kind::picture) {
                waiting->run = std::move(task);
                ++m_dropped;
                return;
            }
        m_tasks.push_back({Kind::picture, 0, std::move(task)});
    }
    m_wake.notify_one();
}

void RecordQueue::postSound(std::function<void()> task, double seconds)
{
    {
        std::lock_guard guard(m_mutex);
        m_tasks.push_back({Kind::sound, seconds, std::move(task)});
        m_queuedSound += seconds;
        // The oldest sound goes first; the newest buffer always stays.
        auto oldest = m_tasks.begin();
        while (m_queuedSound > soundLimit + 1e-9) {
            oldest = std::find_if(oldest, m_tasks.end() - 1, [](const Task &t) { return t.kind == Kind::sound; });
            if (oldest == m_tasks.end() - 1)
                break;
            m_queuedSound -= oldest->seconds;
            m_droppedSound += oldest->seconds;
            oldest = m_tasks.erase(oldest);
        }
        m_mostQueuedSound = std::max(m_mostQueuedSound, m_queuedSound);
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

double RecordQueue::queuedSound() const
{
    std::lock_guard guard(m_mutex);
    return m_queuedSound;
}

double RecordQueue::mostQueuedSound() const
{
    std::lock_guard guard(m_mutex);
    return m_mostQueuedSound;
}

double RecordQueue::droppedSound() const
{
    std::lock_guard guard(m_mutex);
    return m_droppedSound;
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
        if (task.kind == Kind::sound)
            m_queuedSound = std::max(0.0, m_queuedSound - task.seconds);
        m_running = true;
        guard.unlock();
        task.run();
        // What the task held goes here, outside the lock.
        task.run = nullptr;
        guard.lock();
        m_running = false;
        if (m_tasks.empty())
            m_idle.notify_all();
    }
}
