#include "RecordQueue.h"

#include <algorithm>

RecordQueue::RecordQueue()
    : m_worker(
          "vantler-record", WorkerThread<Task>::Stop::drain, [](Task &task) { task.run(); },
          [this](const Task &task) {
              if (task.kind == Kind::sound)
                  m_queuedSound = std::max(0.0, m_queuedSound - task.seconds);
          })
{
    m_worker.start();
}

RecordQueue::~RecordQueue()
{
    m_worker.stop();
}

void RecordQueue::post(std::function<void()> task)
{
    m_worker.post({Kind::call, 0, std::move(task)});
}

void RecordQueue::postPicture(std::function<void()> task)
{
    m_worker.withQueue([&](std::deque<Task> &tasks) {
        for (auto waiting = tasks.rbegin(); waiting != tasks.rend() && waiting->kind != Kind::call; ++waiting)
            if (waiting->kind == Kind::picture) {
                waiting->run = std::move(task);
                ++m_dropped;
                return;
            }
        tasks.push_back({Kind::picture, 0, std::move(task)});
    });
}

void RecordQueue::postSound(std::function<void()> task, double seconds)
{
    m_worker.withQueue([&](std::deque<Task> &tasks) {
        tasks.push_back({Kind::sound, seconds, std::move(task)});
        m_queuedSound += seconds;
        // The oldest sound goes first; the newest buffer always stays.
        auto oldest = tasks.begin();
        while (m_queuedSound > soundLimit + 1e-9) {
            oldest = std::find_if(oldest, tasks.end() - 1, [](const Task &t) { return t.kind == Kind::sound; });
            if (oldest == tasks.end() - 1)
                break;
            m_queuedSound -= oldest->seconds;
            m_droppedSound += oldest->seconds;
            oldest = tasks.erase(oldest);
        }
        m_mostQueuedSound = std::max(m_mostQueuedSound, m_queuedSound);
    });
}

void RecordQueue::drain()
{
    m_worker.waitIdle();
}

int RecordQueue::droppedPictures() const
{
    return m_worker.withQueue([this](const std::deque<Task> &) { return m_dropped; });
}

double RecordQueue::queuedSound() const
{
    return m_worker.withQueue([this](const std::deque<Task> &) { return m_queuedSound; });
}

double RecordQueue::mostQueuedSound() const
{
    return m_worker.withQueue([this](const std::deque<Task> &) { return m_mostQueuedSound; });
}

double RecordQueue::droppedSound() const
{
    return m_worker.withQueue([this](const std::deque<Task> &) { return m_droppedSound; });
}
