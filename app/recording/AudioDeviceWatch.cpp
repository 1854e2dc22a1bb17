#include "AudioDeviceWatch.h"

#include "PulseConnection.h"

#include <QMetaObject>

#include <utility>

namespace {

QString pulseText(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

}

// The connection and what its thread keeps while a listing runs. Everything
// below `connection` is touched on the loop thread only.
struct AudioDeviceWatch::Loop
{
    AudioDeviceWatch *watch;
    quint64 generation;
    std::unique_ptr<PulseConnection> connection;
    QList<AudioDevices::Device> pending;
    int outstanding = 0;
    bool failed = false;
    // An event came while a listing ran: list once more after it.
    bool again = false;

    Loop(AudioDeviceWatch *watch, quint64 generation)
        : watch(watch), generation(generation), connection(std::make_unique<PulseConnection>("vantler-devwatch"))
    {
    }

    // The connection's thread may be inside a callback that fills `pending`:
    // it ends before any member it touches goes.
    ~Loop() { connection.reset(); }

    Loop(const Loop &) = delete;
    Loop &operator=(const Loop &) = delete;

    // Runs `task` on the watch's thread, unless this connection has been replaced by then.
    template <typename Task> void toWatch(Task task)
    {
        AudioDeviceWatch *target = watch;
        const quint64 from = generation;
        QMetaObject::invokeMethod(
            target,
            [target, from, task] {
                if (target->m_generation == from)
                    task(*target);
            },
            Qt::QueuedConnection);
    }

    void stateChanged(pa_context_state_t state)
    {
        if (state == PA_CONTEXT_READY) {
            pa_context *context = connection->context();
            pa_context_set_subscribe_callback(context, &Loop::event, this);
            const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE
                                                     | PA_SUBSCRIPTION_MASK_SERVER);
            if (pa_operation *operation = pa_context_subscribe(context, mask, nullptr, nullptr))
                pa_operation_unref(operation);
            list();
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            toWatch([](AudioDeviceWatch &watch) { watch.lost(); });
        }
    }

    void list()
    {
        if (outstanding > 0) {
            again = true;
            return;
        }
        pending.clear();
        failed = false;
        outstanding = 2;
        pa_context *context = connection->context();
        pa_operation *sinks = pa_context_get_sink_info_list(context, &Loop::sink, this);
        if (sinks)
            pa_operation_unref(sinks);
        else
            done(true);
        pa_operation *sources = pa_context_get_source_info_list(context, &Loop::source, this);
        if (sources)
            pa_operation_unref(sources);
        else
            done(true);
        toWatch([](AudioDeviceWatch &watch) {
            if (!watch.m_answer.isActive())
                watch.m_answer.start();
        });
    }

    // One of the two lists ended (an error leaves the listing incomplete).
    void done(bool error)
    {
        failed = failed || error;
        if (--outstanding > 0)
            return;
        // A list that does not arrive complete is not used: a partial one
        // would show a device as gone.
        if (!failed) {
            const QList<AudioDevices::Device> devices = AudioDevices::arranged(pending);
            toWatch([devices](AudioDeviceWatch &watch) { watch.published(devices); });
        }
        pending.clear();
        if (std::exchange(again, false))
            list();
    }

    static void sink(pa_context *, const pa_sink_info *info, int eol, void *userdata)
    {
        auto *loop = static_cast<Loop *>(userdata);
        if (eol != 0) {
            loop->done(eol < 0);
            return;
        }
        if (info)
            loop->pending.append(
                {pulseText(info->name), pulseText(info->description), 0, int(info->sample_spec.channels)});
    }

    static void source(pa_context *, const pa_source_info *info, int eol, void *userdata)
    {
        auto *loop = static_cast<Loop *>(userdata);
        if (eol != 0) {
            loop->done(eol < 0);
            return;
        }
        // What a sink plays back (its monitor) is not offered as an input.
        if (info && info->monitor_of_sink == PA_INVALID_INDEX)
            loop->pending.append(
                {pulseText(info->name), pulseText(info->description), int(info->sample_spec.channels), 0});
    }

    static void event(pa_context *, pa_subscription_event_type_t, uint32_t, void *userdata)
    {
        static_cast<Loop *>(userdata)->list();
    }
};

AudioDeviceWatch::AudioDeviceWatch(QObject *parent) : QObject(parent)
{
    m_answer.setSingleShot(true);
    m_answer.setInterval(answerMilliseconds);
    connect(&m_answer, &QTimer::timeout, this, [this] { setState(State::unavailable); });
    m_retry.setSingleShot(true);
    m_retry.setInterval(retryMilliseconds);
    connect(&m_retry, &QTimer::timeout, this, &AudioDeviceWatch::connectNow);
    connectNow();
}

AudioDeviceWatch::~AudioDeviceWatch()
{
    // The connection's thread ends before anything it could post to is gone.
    m_loop.reset();
}

void AudioDeviceWatch::connectNow()
{
    // The old connection (and its thread) ends here, on the main thread.
    m_loop.reset();
    m_loop = std::make_unique<Loop>(this, ++m_generation);
    Loop *loop = m_loop.get();
    bool started = false;
    {
        PulseConnection::Lock lock(*loop->connection);
        loop->connection->onState = [loop](pa_context_state_t state) { loop->stateChanged(state); };
        started = loop->connection->beginConnect();
    }
    m_answer.start();
    if (!started)
        lost();
}

void AudioDeviceWatch::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit changed();
}

void AudioDeviceWatch::published(const QList<AudioDevices::Device> &devices)
{
    m_answer.stop();
    const bool news = !m_listed || devices != m_devices || m_state != State::ready;
    m_listed = true;
    m_devices = devices;
    m_state = State::ready;
    if (news)
        emit changed();
}

void AudioDeviceWatch::lost()
{
    m_answer.stop();
    setState(State::unavailable);
    if (!m_retry.isActive())
        m_retry.start();
}

std::optional<QString> AudioDeviceWatch::inputName(const QString &uid) const
{
    for (const AudioDevices::Device &device : m_devices)
        if (device.uid == uid && device.inputChannels > 0)
            return device.name;
    return std::nullopt;
}

std::optional<QString> AudioDeviceWatch::outputName(const QString &uid) const
{
    for (const AudioDevices::Device &device : m_devices)
        if (device.uid == uid && device.outputChannels > 0)
            return device.name;
    return std::nullopt;
}
