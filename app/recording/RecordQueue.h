#pragma once

#include "core/WorkerThread.h"

#include <functional>

// The one worker thread ("vantler-record") every recorder call runs on, in
// the order the calls were queued. While the writer is behind, what waits
// stays bounded: only the newest picture waits (the file simply has fewer
// pictures), and at most about soundLimit seconds of sound, the oldest going
// first (the recorder places sound by its stamps, so what was dropped
// becomes silence where it was and the rest keeps its place beside the
// pictures). Other calls always run, and no picture is moved past one of
// them: a picture handed in after a pause, say, never runs before it.
class RecordQueue
{
public:
    static constexpr double soundLimit = 0.5;

    RecordQueue();
    // Runs what is still queued, then ends the thread.
    ~RecordQueue();
    RecordQueue(const RecordQueue &) = delete;
    RecordQueue &operator=(const RecordQueue &) = delete;

    void post(std::function<void()> task);
    // Replaces a picture task that has not started yet and waits after
    // every other call queued so far.
    void postPicture(std::function<void()> task);
    // A sound task carrying `seconds` of sound.
    void postSound(std::function<void()> task, double seconds);
    // Waits until everything queued so far has run.
    void drain();

    // Pictures replaced before they ran, since the queue was made.
    int droppedPictures() const;
    // Seconds of sound waiting now, at most ever, and dropped so far.
    double queuedSound() const;
    double mostQueuedSound() const;
    double droppedSound() const;

private:
    enum class Kind { call, picture, sound };
    struct Task
    {
        Kind kind = Kind::call;
        double seconds = 0;
        std::function<void()> run;
    };

    // The counts below live under the worker's lock.
    int m_dropped = 0;
    double m_queuedSound = 0;
    double m_mostQueuedSound = 0;
    double m_droppedSound = 0;
    mutable WorkerThread<Task> m_worker;
};
