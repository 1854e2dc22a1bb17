#pragma once

#include "core/WorkerThread.h"

#include <QString>

// Pushes what was written to one file onto the disk (fdatasync), on a
// thread of its own ("vantler-fsync") so that a slow disk never holds up the
// writer: at most every `interval`, and only when asked since the last time.
// The first time also syncs the folder, so the file's name survives a power
// cut as well as its contents.
class FileSync
{
public:
    // `fd` stays the caller's; it must stay open until stop() or destruction.
    FileSync(int fd, QString folder, double interval = 0.5);
    // Stops without a last sync.
    ~FileSync();
    FileSync(const FileSync &) = delete;
    FileSync &operator=(const FileSync &) = delete;

    // Something new was written; never waits.
    void request();
    // Ends the thread (a sync under way completes first).
    void stop();

private:
    // A sync asked for; at most one waits.
    struct Round
    {
    };
    void sync();

    const int m_fd;
    const QString m_folder;
    const double m_interval;
    bool m_folderSynced = false;
    WorkerThread<Round> m_worker;
};
