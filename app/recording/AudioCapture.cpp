#include "AudioCapture.h"

#include "PulseConnection.h"
#include "StereoPCM.h"

#include "core/PlatformTexts.h"
#include "core/SL.h"
#include "core/SystemUptime.h"
#include "core/ThreadHandoff.h"

#include <algorithm>

namespace {

// Small reads keep the latency of monitoring and metering low.
constexpr pa_usec_t readUsec = 10 * PA_USEC_PER_MSEC;
// How far one buffer's stamp may move towards the clock, and how fast.
constexpr double maxCorrection = 0.0005;
constexpr double follow = 0.05;

}

double PresentationClock::stamp(double estimate, qint64 frames, double sampleRate)
{
    double time = estimate;
    if (m_last) {
        const double step = double(m_lastFrames) / m_lastRate;
        const double expected = *m_last + step;
        const double drift = estimate - expected;
        if (sampleRate != m_lastRate || drift > gapLimit) {
            time = std::max(estimate, expected);
        } else {
            const double limit = std::min(maxCorrection, step / 2);
            time = expected + std::clamp(drift * follow, -limit, limit);
        }
    }
    m_last = time;
    m_lastFrames = frames;
    m_lastRate = sampleRate;
    return time;
}

struct AudioCapture::Run
{
    Run(QString uid, int left, int right) : uid(std::move(uid)), left(left), right(right) {}
    ~Run()
    {
        {
            PulseConnection::Lock lock(*connection);
            stopped = true;
            connection->onState = nullptr;
            closeStream();
        }
        connection.reset();
    }

    const QString uid;
    const int left;
    const int right;
    SampleHandler onSamples;
    ErrorHandler onError;
    Completion completion;

    // Touched under the connection's lock (callbacks hold it).
    bool stopped = false;
    bool completed = false;
    bool runtimeErrorReported = false;
    bool sourceFound = false;
    pa_stream *stream = nullptr;
    PresentationClock clock;

    // Last, so its thread ends before the members above go away.
    std::unique_ptr<PulseConnection> connection = std::make_unique<PulseConnection>("vantler-audio");

    void complete(const std::optional<ScreenError> &failure)
    {
        if (completed)
            return;
        completed = true;
        if (failure) {
            stopped = true;
            closeStreamSoon();
        }
        runOnMainThread([completion = std::move(completion), failure] {
            if (completion)
                completion(failure);
        });
    }

    // The device went away or the server ended while capturing: reported
    // once; the capture itself is left as it is.
    void runtimeError()
    {
        if (runtimeErrorReported || stopped)
            return;
        runtimeErrorReported = true;
        if (onError)
            onError(ScreenError::invalid(SL::tr("Аудиоустройство отключено или недоступно")));
    }

    // A buffer that cannot be used ends the capture.
    void fail(const ScreenError &failure)
    {
        if (stopped)
            return;
        stopped = true;
        closeStreamSoon();
        if (onError)
            onError(failure);
    }

    void closeStream()
    {
        if (!stream)
            return;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }

    // From within a stream callback the stream must outlive the callback.
    void closeStreamSoon()
    {
        if (connection->inLoopThread())
            connection->post([this] { closeStream(); });
        else
            closeStream();
    }

    void contextChanged(pa_context_state_t state)
    {
        if (stopped)
            return;
        if (state == PA_CONTEXT_READY && !stream && !completed) {
            pa_operation *lookup = pa_context_get_source_info_by_name(
                connection->context(), uid.toUtf8().constData(),
                [](pa_context *, const pa_source_info *info, int eol, void *userdata) {
                    static_cast<Run *>(userdata)->sourceAnswered(info, eol);
                },
                this);
            if (lookup)
                pa_operation_unref(lookup);
            else
                complete(ScreenError::invalid(SL::tr("Аудиоустройство отключено или недоступно")));
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            if (completed)
                runtimeError();
            else
                complete(ScreenError::invalid(SL::tr("Аудиоустройство отключено или недоступно")));
        }
    }

    void sourceAnswered(const pa_source_info *info, int eol)
    {
        if (stopped || completed)
            return;
        if (eol == 0 && info && !sourceFound) {
            sourceFound = true;
            open(*info);
        } else if (eol != 0 && !sourceFound) {
            complete(ScreenError::invalid(SL::tr("Аудиоустройство отключено или недоступно")));
        }
    }

    void open(const pa_source_info &info)
    {
        // The device's own rate and channel order; only the sample format is converted.
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, info.sample_spec.rate, info.sample_spec.channels};
        stream = pa_stream_new(connection->context(), "Vantler", &spec, &info.channel_map);
        if (!stream) {
            complete(ScreenError::invalid(SL::tr("Не удалось подключить аудиозахват")));
            return;
        }
        pa_stream_set_state_callback(
            stream, [](pa_stream *, void *userdata) { static_cast<Run *>(userdata)->streamChanged(); }, this);
        pa_stream_set_read_callback(
            stream, [](pa_stream *, size_t, void *userdata) { static_cast<Run *>(userdata)->readable(); }, this);
        pa_buffer_attr attributes;
        attributes.maxlength = uint32_t(-1);
        attributes.tlength = uint32_t(-1);
        attributes.prebuf = uint32_t(-1);
        attributes.minreq = uint32_t(-1);
        attributes.fragsize = uint32_t(pa_usec_to_bytes(readUsec, &spec));
        // Pinned to the device: when it goes away the stream ends instead of
        // quietly recording another input.
        const auto flags =
            pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_record(stream, uid.toUtf8().constData(), &attributes, flags) < 0)
            complete(ScreenError::invalid(SL::tr("Не удалось открыть аудиовход")));
    }

    void streamChanged()
    {
        if (stopped || !stream)
            return;
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY && !completed) {
            const char *device = pa_stream_get_device_name(stream);
            if (!device || QString::fromUtf8(device) != uid)
                complete(ScreenError::invalid(SL::tr("Не удалось открыть аудиовход")));
            else
                complete(std::nullopt);
        } else if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            if (completed)
                runtimeError();
            else
                complete(ScreenError::invalid(SL::tr("Аудиоустройство не начало захват")));
        }
    }

    void readable()
    {
        while (!stopped && stream && pa_stream_readable_size(stream) > 0) {
            // The first unread frame was captured before everything that is
            // waiting to be read, and before the device's own latency.
            const double now = systemUptime();
            const pa_sample_spec *spec = pa_stream_get_sample_spec(stream);
            pa_usec_t waiting = pa_bytes_to_usec(pa_stream_readable_size(stream), spec);
            if (const pa_timing_info *timing = pa_stream_get_timing_info(stream))
                waiting += timing->source_usec;
            const double first = now - double(waiting) / PA_USEC_PER_SEC;

            const void *data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0) {
                fail(ScreenError::invalid(SL::tr("Не удалось прочитать звук")));
                return;
            }
            if (bytes == 0)
                return;
            if (data)
                deliver(data, bytes, *spec, first);
            // A handler may have stopped the capture; the stream is still
            // there until this callback returns.
            pa_stream_drop(stream);
        }
    }

    void deliver(const void *data, size_t bytes, const pa_sample_spec &spec, double first)
    {
        if (spec.format != PA_SAMPLE_FLOAT32LE || spec.channels < 1 || spec.rate < 1) {
            fail(ScreenError::invalid(SL::tr("Аудиоустройство не выдало совместимый PCM-поток")));
            return;
        }
        const qint64 frameBytes = qint64(spec.channels) * 4;
        if (bytes % frameBytes != 0) {
            fail(ScreenError::invalid(SL::tr("Не удалось прочитать звук")));
            return;
        }
        const qint64 frames = qint64(bytes) / frameBytes;
        const double rate = spec.rate;
        for (qint64 offset = 0; offset < frames && !stopped; offset += maxBufferFrames) {
            const qint64 count = std::min(maxBufferFrames, frames - offset);
            QByteArray stereo;
            try {
                stereo = StereoPCM::select(static_cast<const char *>(data) + offset * frameBytes,
                                           (frames - offset) * frameBytes, count, spec.channels, left, right);
            } catch (const ScreenError &failure) {
                fail(failure);
                return;
            }
            const double time = clock.stamp(first + double(offset) / rate, count, rate);
            if (onSamples)
                onSamples(stereo, rate, time, StereoPCM::peak(stereo));
        }
    }
};

AudioCapture::AudioCapture(QString uid, int left, int right)
    : m_run(std::make_unique<Run>(std::move(uid), left, right))
{
}

AudioCapture::~AudioCapture() = default;

void AudioCapture::start(Completion completion)
{
    Run &run = *m_run;
    if (accessGranted && !accessGranted()) {
        runOnMainThread([completion = std::move(completion)] {
            if (completion)
                completion(ScreenError::invalid(SL::tr(PlatformTexts::microphoneDenied)));
        });
        return;
    }
    PulseConnection::Lock lock(*run.connection);
    if (run.stopped || run.completed || run.completion)
        return;
    run.onSamples = onSamples;
    run.onError = onError;
    run.completion = std::move(completion);
    run.connection->onState = [&run](pa_context_state_t state) { run.contextChanged(state); };
    if (!run.connection->beginConnect())
        run.complete(ScreenError::invalid(SL::tr("Аудиоустройство отключено или недоступно")));
}

void AudioCapture::stop()
{
    Run &run = *m_run;
    PulseConnection::Lock lock(*run.connection);
    run.stopped = true;
    run.closeStreamSoon();
}
