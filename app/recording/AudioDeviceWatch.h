#pragma once

#include "AudioDevices.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

class PulseConnection;

// The sound server's devices as the window knows them, kept by one
// long-lived connection that follows the server's device events on its own
// thread. Everything here is read on the main thread without waiting: a
// slow, hung or missing server only makes the list older (and the state
// say so), never the window slower. A lost connection is made anew.
class AudioDeviceWatch : public QObject
{
    Q_OBJECT

public:
    enum class State {
        connecting,  // no answer yet
        ready,       // the list is the server's latest
        unavailable, // the server does not answer (or is gone); the list is the last one known
    };

    // How long the server has to answer a connection or a listing.
    static constexpr int answerMilliseconds = 3000;
    // Between two attempts while no server is reachable.
    static constexpr int retryMilliseconds = 5000;

    // Starts connecting at once.
    explicit AudioDeviceWatch(QObject *parent = nullptr);
    ~AudioDeviceWatch() override;

    State state() const { return m_state; }
    // Whether a complete list has arrived at least once.
    bool listed() const { return m_listed; }
    const QList<AudioDevices::Device> &devices() const { return m_devices; }
    QList<AudioInputDevice> inputs() const { return AudioInputDevice::from(m_devices); }
    QList<AudioOutputDevice> outputs() const { return AudioOutputDevice::from(m_devices); }
    // A known device's name.
    std::optional<QString> inputName(const QString &uid) const;
    std::optional<QString> outputName(const QString &uid) const;

signals:
    // The list or the state changed.
    void changed();

private:
    struct Loop;
    void connectNow();
    void setState(State state);
    void published(const QList<AudioDevices::Device> &devices);
    void lost();

    std::unique_ptr<Loop> m_loop;
    // Which connection the queued answers come from; older ones are dropped.
    quint64 m_generation = 0;
    QList<AudioDevices::Device> m_devices;
    State m_state = State::connecting;
    bool m_listed = false;
    // Runs from the start of a connection or a listing to its answer.
    QTimer m_answer;
    QTimer m_retry;
};
