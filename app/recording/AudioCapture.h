#pragma once

#include "core/ScreenError.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Presentation times for consecutive buffers of one capture. Each buffer
// brings an estimate of when its first frame was captured, taken from the
// monotonic clock and the server's latency report; such estimates jitter by
// milliseconds, while the buffers themselves are contiguous. The stamps
// therefore continue the previous buffer sample-exactly and follow the
// estimates only slowly, jump ahead when sound was lost, and never go back.
class PresentationClock
{
public:
    // Seconds after which an estimate ahead of the continuation counts as lost sound.
    static constexpr double gapLimit = 0.05;

    double stamp(double estimate, qint64 frames, double sampleRate);

private:
    std::optional<double> m_last;
    qint64 m_lastFrames = 0;
    double m_lastRate = 0;
};

// Captures one input device of the sound server and delivers two of its
// channels as interleaved stereo 32-bit float PCM with the buffer's peak.
// The device is opened in its own format (rate, channel count and channel
// order), so the server neither resamples nor remixes it; the samples are
// converted to float only. One object per capture run: once stopped or
// failed it stays stopped.
//
// All capture work and every sample delivery run on the capture's own thread
// ("vantler-audio"); start's completion runs on the main thread.
class AudioCapture
{
public:
    // stereo: frames × 8 bytes; presentationTime: when the first frame was
    // captured, in seconds of systemUptime().
    using SampleHandler =
        std::function<void(const QByteArray &stereo, double sampleRate, double presentationTime, float peak)>;
    using ErrorHandler = std::function<void(const ScreenError &error)>;
    using Completion = std::function<void(const std::optional<ScreenError> &error)>;

    // Longer reads are delivered in pieces of at most this many frames, so
    // that a late read never exceeds what the consumers take in one buffer.
    static constexpr qint64 maxBufferFrames = 4096;

    // `uid`: the input device; `left`, `right`: its channels (0-based) for
    // the two sides.
    AudioCapture(QString uid, int left, int right);
    // Stops the capture. Not from within its own handlers.
    ~AudioCapture();

    AudioCapture(const AudioCapture &) = delete;
    AudioCapture &operator=(const AudioCapture &) = delete;

    // Set before start; both are called on the capture thread. onError
    // reports a buffer that cannot be converted (the capture stops) or a
    // device that went away while capturing.
    SampleHandler onSamples;
    ErrorHandler onError;
    // Whether the user lets the application record. Linux has no such
    // permission, so by default it is always granted.
    std::function<bool()> accessGranted = microphoneAccessGranted;

    // Opens the device and starts capturing. `completion` runs on the main
    // thread once, with the error when the capture could not start; it does
    // not run when the capture was stopped first.
    void start(Completion completion);
    // Ends the capture for good; no sample is delivered once it returns
    // (when called on the capture thread: once that handler returns).
    void stop();

    static bool microphoneAccessGranted() { return true; }

private:
    struct Run;
    std::unique_ptr<Run> m_run;
};
