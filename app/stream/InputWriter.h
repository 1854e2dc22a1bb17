#pragma once

#include "core/WorkerThread.h"
#include "instrument/MPCControl.h"

#include <array>
#include <functional>
#include <optional>

// The 5-byte input records the agent reads on its standard input.
namespace InputRecord {
using Bytes = std::array<quint8, 5>;

// Touches and swipes land on the 2048 × 2048 grid of the touchscreen.
inline constexpr int gridSize = 2048;

// (phase, x low, x high, y low, y high); nothing outside the grid.
std::optional<Bytes> touch(TouchPhase phase, int x, int y);
// A wheel-like swipe: a distance of -80..-48 swipes upwards (type 4), 48..80
// downwards (type 5); the magnitude's upper five bits ride in x's high byte.
// Nothing for another distance or outside the grid.
std::optional<Bytes> swipe(int x, int y, int distance);
// A control press, never shifted (the agent keeps SHIFT's latch itself).
Bytes control(MPCControl control);
}

// Writes input records, in order, to a program's standard input on a thread
// of its own ("vantler-touch"), so that a slow pipe never blocks the caller.
// Records may be queued before start(); they go once writing begins.
//
// Droppable records (moves and swipes) coalesce by dropping: while more than
// one write is pending they are not queued. Touch downs, ups and control
// presses are never dropped.
class InputWriter
{
public:
    // `writable` says whether records may still go (the session runs and so
    // does its program); it is asked before a record is queued and again
    // before it is written, never under this writer's lock. `failed` is
    // called on the writer's thread when a write fails; the records after it
    // are written only if `writable` still says so.
    InputWriter(std::function<bool()> writable, std::function<void()> failed);
    ~InputWriter();

    InputWriter(const InputWriter &) = delete;
    InputWriter &operator=(const InputWriter &) = delete;

    // Moves and swipes are dropped while more than this many writes are pending.
    static constexpr int droppableBacklog = 1;

    void send(const InputRecord::Bytes &record, bool droppable);
    // Begins writing to `fd`, which must stay open until stop().
    void start(int fd);
    // Writes nothing more; records still queued are dropped. Any thread.
    void quit();
    // quit(), then waits for the writer's thread; not from that thread.
    void stop();

    // Records queued and not yet written (or dropped unwritten).
    int pending();

private:
    void write(const InputRecord::Bytes &record);

    const std::function<bool()> m_writable;
    const std::function<void()> m_failed;
    int m_fd = -1;
    // Under the worker's lock.
    int m_pending = 0;
    WorkerThread<InputRecord::Bytes> m_worker;
};
