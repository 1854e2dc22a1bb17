#include "FileSync.h"

#include "HiddenRecording.h"

#include <chrono>

#include <pthread.h>
#include <unistd.h>

FileSync::FileSync(int fd, QString folder, double interval)
    : m_fd(fd), m_folder(std::move(folder)), m_interval(interval), m_thread([this] { run(); })
{
}

FileSync::~FileSync()
{
    stop();
}

void FileSync::request()
{
    {
        std::lock_guard guard(m_mutex);
        if (m_requested)
            return;
        m_requested = true;
    }
    m_wake.notify_one();
}

void FileSync::stop()
{
    {
        std::lock_guard guard(m_mutex);
        m_ending = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void FileSync::run()
{
    pthread_setname_np(pthread_self(), "vantler-fsync");
    bool folderSynced = false;
    std::unique_lock guard(m_mutex);
    for (;;) {
        m_wake.wait(guard, [this] { return m_ending || m_requested; });
        if (m_ending)
            return;
        m_requested = false;
        guard.unlock();
        ::fdatasync(m_fd);
        if (!folderSynced) {
            HiddenRecording::syncFolder(m_folder);
            folderSynced = true;
        }
        guard.lock();
        // Requests that come meanwhile wait for the next round.
        m_wake.wait_for(guard, std::chrono::duration<double>(m_interval), [this] { return m_ending; });
    }
}
