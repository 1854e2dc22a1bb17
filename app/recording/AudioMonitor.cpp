#include "AudioMonitor.h"

#include "PulseConnection.h"

#include "core/PlatformTexts.h"
#include "core/SL.h"
#include "core/SerialQueue.h"
#include "core/ThreadHandoff.h"

#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>

namespace {

constexpr int monitorAnswerMilliseconds = 3000;
// How often the server is asked what it has played while sound is in flight.
constexpr pa_usec_t playbackPollUsec = 10 * PA_USEC_PER_MSEC;
// The server's buffer: it asks for about 50 ms and starts (or resumes after
// running dry) with 20 ms in hand; it could hold more than the budget allows.
constexpr pa_usec_t targetUsec = 50 * PA_USEC_PER_MSEC;
constexpr pa_usec_t startUsec = 20 * PA_USEC_PER_MSEC;
constexpr pa_usec_t maximumUsec = 500 * PA_USEC_PER_MSEC;

ScreenError outputChanged()
{
    return ScreenError::invalid(SL::tr("Устройство вывода изменилось. Выбери выход для прослушивания заново."));
}

// Nanoseconds of `frames` at `sampleRate`, rounded up.
qint64 durationOf(qint64 frames, double sampleRate)
{
    if (sampleRate == std::floor(sampleRate) && sampleRate <= 1e9) {
        const auto rate = qint64(sampleRate);
        return (frames * 1'000'000'000 + rate - 1) / rate;
    }
    return qint64(std::ceil(double(frames) * 1e9 / sampleRate));
}

}

struct AudioMonitor::Engine
{
    Engine(std::optional<QString> outputUID, std::function<void(const ScreenError &)> onError)
        : outputUID(std::move(outputUID)), onError(std::move(onError))
    {
    }

    ~Engine()
    {
        queue->post([this] { tearDown(); });
        queue.reset();
        if (connection) {
            {
                PulseConnection::Lock lock(*connection);
                connection->onState = nullptr;
            }
            connection.reset();
        }
    }

    const std::optional<QString> outputUID;
    const std::function<void(const ScreenError &)> onError;
    // Set by stop() on the main thread; an error that reaches the main thread
    // after it is not reported.
    const std::shared_ptr<std::atomic<bool>> stopCalled = std::make_shared<std::atomic<bool>>(false);

    mutable std::mutex pendingLock;
    qint64 pendingDuration = 0;
    qint64 pendingBuffers = 0;
    bool stopped = false;

    // The output, touched on the queue with the connection's lock held and
    // in the server's callbacks.
    std::unique_ptr<PulseConnection> connection;
    bool connected = false;
    pa_stream *stream = nullptr;
    bool opening = false;
    double rate = 0;
    uint64_t writtenBytes = 0;
    // Per buffer written: the stream time at its end and its duration.
    std::deque<std::pair<pa_usec_t, qint64>> inFlight;
    pa_time_event *poll = nullptr;

    std::unique_ptr<SerialQueue> queue = std::make_unique<SerialQueue>("vantler-monitor");

    bool isStopped() const
    {
        std::lock_guard lock(pendingLock);
        return stopped;
    }

    void release(qint64 duration, qint64 buffers = 1)
    {
        std::lock_guard lock(pendingLock);
        pendingDuration -= duration;
        pendingBuffers -= buffers;
    }

    // Any thread but the main one.
    void fail(const ScreenError &failure)
    {
        {
            std::lock_guard lock(pendingLock);
            if (stopped)
                return;
            stopped = true;
        }
        if (queue->isCurrent())
            tearDown();
        else
            queue->post([this] { tearDown(); });
        runOnMainThread([stopCalled = stopCalled, onError = onError, failure] {
            if (!*stopCalled && onError)
                onError(failure);
        });
    }

    // Queue.
    void play(const QByteArray &data, qint64 duration, double sampleRate)
    {
        if (isStopped()) {
            release(duration);
            return;
        }
        std::optional<ScreenError> failure;
        if (!stream || sampleRate != rate)
            failure = open(sampleRate);
        if (!failure) {
            PulseConnection::Lock lock(*connection);
            if (stream && pa_stream_get_state(stream) == PA_STREAM_READY) {
                // The one copy of the samples, into the server's buffer.
                if (pa_stream_write(stream, data.constData(), size_t(data.size()), nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                    failure = ScreenError::invalid(SL::tr("Не удалось подготовить звук для прослушивания."));
                } else {
                    writtenBytes += uint64_t(data.size());
                    inFlight.emplace_back(pa_bytes_to_usec(writtenBytes, pa_stream_get_sample_spec(stream)), duration);
                    startPolling();
                }
            } else {
                failure = outputChanged();
            }
        }
        if (failure) {
            release(duration);
            fail(*failure);
        }
    }

    // Queue: (re)opens the output for `sampleRate`.
    std::optional<ScreenError> open(double sampleRate)
    {
        tearDown();
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(std::lround(sampleRate)), 2};
        if (!(sampleRate >= 1 && sampleRate <= PA_RATE_MAX) || !pa_sample_spec_valid(&spec))
            return ScreenError::invalid(SL::tr("Не удалось настроить стереозвук для прослушивания."));
        const ScreenError unavailable =
            ScreenError::invalid(outputUID ? SL::tr("Выбранное устройство вывода отключено или недоступно.")
                                           : SL::tr("Устройство вывода недоступно для прослушивания."));
        if (!connected || !connection || connection->state() != PA_CONTEXT_READY) {
            connected = false;
            connection = std::make_unique<PulseConnection>("vantler-output");
            if (!connection->connect(monitorAnswerMilliseconds))
                return unavailable;
            PulseConnection::Lock lock(*connection);
            connected = true;
            connection->onState = [this](pa_context_state_t state) {
                if (connected && !PA_CONTEXT_IS_GOOD(state))
                    fail(outputChanged());
            };
        }
        PulseConnection::Lock lock(*connection);

        QByteArray sinkName;
        if (outputUID) {
            sinkName = outputUID->toUtf8();
        } else {
            pa_operation *question = pa_context_get_server_info(
                connection->context(),
                [](pa_context *, const pa_server_info *info, void *userdata) {
                    if (info && info->default_sink_name)
                        *static_cast<QByteArray *>(userdata) = info->default_sink_name;
                },
                &sinkName);
            if (!connection->finish(question, monitorAnswerMilliseconds) || sinkName.isEmpty())
                return unavailable;
        }
        std::optional<int> channels;
        pa_operation *lookup = pa_context_get_sink_info_by_name(
            connection->context(), sinkName.constData(),
            [](pa_context *, const pa_sink_info *info, int eol, void *userdata) {
                if (eol == 0 && info)
                    *static_cast<std::optional<int> *>(userdata) = info->sample_spec.channels;
            },
            &channels);
        if (!connection->finish(lookup, monitorAnswerMilliseconds) || !channels)
            return unavailable;
        if (*channels < 1)
            return ScreenError::invalid(SL::tr("Устройство вывода недоступно для прослушивания."));

        pa_channel_map stereo;
        pa_channel_map_init_stereo(&stereo);
        stream = pa_stream_new(connection->context(), "Vantler", &spec, &stereo);
        if (!stream)
            return ScreenError::invalid(SL::tr("Не удалось настроить стереозвук для прослушивания."));
        pa_stream_set_state_callback(
            stream, [](pa_stream *, void *userdata) { static_cast<Engine *>(userdata)->streamChanged(); }, this);
        pa_stream_set_moved_callback(
            stream, [](pa_stream *, void *userdata) { static_cast<Engine *>(userdata)->moved(); }, this);
        pa_buffer_attr attributes;
        attributes.maxlength = uint32_t(pa_usec_to_bytes(maximumUsec, &spec));
        attributes.tlength = uint32_t(pa_usec_to_bytes(targetUsec, &spec));
        attributes.prebuf = uint32_t(pa_usec_to_bytes(startUsec, &spec));
        attributes.minreq = uint32_t(-1);
        attributes.fragsize = uint32_t(-1);
        // A chosen output is pinned: when it goes away the stream ends rather
        // than moving to another device.
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | (outputUID ? PA_STREAM_DONT_MOVE : 0));
        opening = true;
        bool ready = pa_stream_connect_playback(stream, outputUID ? sinkName.constData() : nullptr, &attributes, flags,
                                                nullptr, nullptr)
                     >= 0;
        if (ready) {
            connection->waitUntil(
                [this] {
                    const pa_stream_state_t state = pa_stream_get_state(stream);
                    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
                },
                monitorAnswerMilliseconds);
            ready = pa_stream_get_state(stream) == PA_STREAM_READY;
        }
        opening = false;
        if (!ready) {
            const int code = pa_context_errno(connection->context());
            closeStream();
            if (outputUID)
                return ScreenError::invalid(SL::tr(PlatformTexts::outputSelectionFailed, code));
            return ScreenError::invalid(QString::fromUtf8(pa_strerror(code)));
        }
        if (outputUID && !routed()) {
            closeStream();
            return ScreenError::invalid(SL::tr(PlatformTexts::outputNotConfirmed));
        }
        rate = sampleRate;
        writtenBytes = 0;
        return std::nullopt;
    }

    // Lock held: the stream plays on the chosen device.
    bool routed() const
    {
        const char *device = stream ? pa_stream_get_device_name(stream) : nullptr;
        return device && outputUID && QString::fromUtf8(device) == *outputUID;
    }

    // Server thread.
    void streamChanged()
    {
        connection->signal();
        if (opening || !stream)
            return;
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            fail(outputChanged());
    }

    void moved()
    {
        if (outputUID && !routed())
            fail(outputChanged());
    }

    void startPolling()
    {
        if (poll)
            return;
        poll = pa_context_rttime_new(
            connection->context(), pa_rtclock_now() + playbackPollUsec,
            [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata) {
                static_cast<Engine *>(userdata)->pollPlayback();
            },
            this);
    }

    // Server thread: asks how far playback has come while sound is in flight.
    void pollPlayback()
    {
        if (!stream || inFlight.empty()) {
            stopPolling();
            return;
        }
        pa_operation *question = pa_stream_update_timing_info(
            stream,
            [](pa_stream *played, int success, void *userdata) {
                auto *engine = static_cast<Engine *>(userdata);
                if (success && played == engine->stream)
                    engine->playedUpTo();
            },
            this);
        if (question)
            pa_operation_unref(question);
        pa_context_rttime_restart(connection->context(), poll, pa_rtclock_now() + playbackPollUsec);
    }

    // The played-back completions: buffers whose end has been heard.
    void playedUpTo()
    {
        pa_usec_t played = 0;
        if (pa_stream_get_time(stream, &played) < 0)
            return;
        while (!inFlight.empty() && inFlight.front().first <= played) {
            release(inFlight.front().second);
            inFlight.pop_front();
        }
    }

    void stopPolling()
    {
        if (!poll)
            return;
        connection->api()->time_free(poll);
        poll = nullptr;
    }

    void closeStream()
    {
        if (!stream)
            return;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_moved_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }

    // Queue: closes the output; what it still held counts as played.
    void tearDown()
    {
        if (!connection)
            return;
        PulseConnection::Lock lock(*connection);
        stopPolling();
        closeStream();
        qint64 duration = 0;
        for (const auto &buffer : inFlight)
            duration += buffer.second;
        release(duration, qint64(inFlight.size()));
        inFlight.clear();
        rate = 0;
    }
};

AudioMonitor::AudioMonitor(std::optional<QString> outputUID, std::function<void(const ScreenError &)> onError)
    : m_engine(std::make_unique<Engine>(std::move(outputUID), std::move(onError)))
{
}

AudioMonitor::~AudioMonitor()
{
    stop();
}

bool AudioMonitor::submit(const QByteArray &data, double sampleRate)
{
    if (data.isEmpty() || data.size() % 8 != 0 || !std::isfinite(sampleRate) || sampleRate <= 0)
        return false;
    const qint64 frames = data.size() / 8;
    const qint64 duration = durationOf(frames, sampleRate);
    if (duration > pendingDurationLimit)
        return false;
    Engine &engine = *m_engine;
    {
        std::lock_guard lock(engine.pendingLock);
        if (engine.stopped || engine.pendingBuffers >= pendingBufferLimit
            || engine.pendingDuration + duration > pendingDurationLimit)
            return false;
        engine.pendingDuration += duration;
        engine.pendingBuffers += 1;
    }
    engine.queue->post([&engine, data, duration, sampleRate] { engine.play(data, duration, sampleRate); });
    return true;
}

void AudioMonitor::stop()
{
    Engine &engine = *m_engine;
    *engine.stopCalled = true;
    {
        std::lock_guard lock(engine.pendingLock);
        if (engine.stopped)
            return;
        engine.stopped = true;
    }
    engine.queue->post([&engine] { engine.tearDown(); });
}

AudioMonitor::Pending AudioMonitor::pending() const
{
    std::lock_guard lock(m_engine->pendingLock);
    return {m_engine->pendingBuffers, m_engine->pendingDuration};
}
