#include "FileSync.h"

#include "HiddenRecording.h"

#include <unistd.h>

FileSync::FileSync(int fd, QString folder, double interval)
    : m_fd(fd), m_folder(std::move(folder)), m_interval(interval),
      m_worker("vantler-fsync", WorkerThread<Round>::Stop::drop, [this](Round &) { sync(); })
{
    m_worker.start();
}

FileSync::~FileSync()
{
    stop();
}

void FileSync::request()
{
    m_worker.withQueue([](std::deque<Round> &rounds) {
        if (rounds.empty())
            rounds.push_back({});
    });
}

void FileSync::stop()
{
    m_worker.stop();
}

void FileSync::sync()
{
    ::fdatasync(m_fd);
    if (!m_folderSynced) {
        HiddenRecording::syncFolder(m_folder);
        m_folderSynced = true;
    }
    // Requests that come meanwhile wait for the next round.
    m_worker.rest(m_interval);
}
