#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// The one worker thread ("vantler-record") every recorder call runs on, in
// the order the calls were queued. Pictures are the exception: while the
// writer is behind, only the newest picture waits, so memory stays bounded
// and the file simply has fewer pictures; sound and control calls always run.
class RecordQueue
{
public:
    RecordQueue();
    // Runs what is still queued, then ends the thread.
    ~RecordQueue();
    RecordQueue(const RecordQueue &) = delete;
    RecordQueue &operator=(const RecordQueue &) = delete;

    void post(std::function<void()> task);
    // Replaces a picture task that has not started yet.
    void postPicture(std::function<void()> task);
    // Waits until everything queued so far has run.
    void drain();

    // Pictures replaced before they ran, since the queue was made.
    int droppedPictures() const;

private:
    struct Task
    {
        bool picture = false;
        std::function<void()> run;
    };
    void work();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Task> m_tasks;
    bool m_running = false;
    bool m_ending = false;
    int m_dropped = 0;
    std::thread m_thread;
};
