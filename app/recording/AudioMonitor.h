#pragma once

#include "core/ScreenError.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Plays captured stereo sound live on an output device. Latency cannot build
// up: at most `pendingBufferLimit` buffers and `pendingDurationLimit` of
// sound are in flight (submitted and not yet played); anything beyond is
// dropped on arrival. The output is opened on the first buffer and opened
// again when the sample rate changes; a chosen device is pinned, so when it
// goes away monitoring fails instead of moving to another output. Any
// failure ends the monitor and is reported once.
//
// Output work runs on the monitor's own thread ("vantler-monitor"), the
// server's callbacks on "vantler-output".
class AudioMonitor
{
public:
    static constexpr qint64 pendingDurationLimit = 200'000'000; // nanoseconds
    static constexpr qint64 pendingBufferLimit = 16;

    struct Pending
    {
        qint64 buffers = 0;
        qint64 nanoseconds = 0;
    };

    // `outputUID`: the output device; absent = the system's default output,
    // followed wherever the user moves it. `onError` runs on the main thread,
    // at most once, and never after stop().
    AudioMonitor(std::optional<QString> outputUID, std::function<void(const ScreenError &)> onError);
    // Stops and waits for the output to close.
    ~AudioMonitor();

    AudioMonitor(const AudioMonitor &) = delete;
    AudioMonitor &operator=(const AudioMonitor &) = delete;

    // Main thread: interleaved stereo 32-bit float samples (8 bytes per
    // frame). Never waits for the output. False when the buffer was dropped:
    // unusable, longer than the whole budget, over the budget, or stopped.
    bool submit(const QByteArray &data, double sampleRate);
    // Ends monitoring for good.
    void stop();

    // Sound submitted and not yet played.
    Pending pending() const;

private:
    struct Engine;
    std::unique_ptr<Engine> m_engine;
};
