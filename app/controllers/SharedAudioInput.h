#pragma once

#include "core/ScreenError.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AudioCapture;

// The one audio input that a recording and live monitoring share: started
// by the first who asks for it, ready (or failed) for everyone waiting, and
// let go when the owner says nobody needs it. Its sound and its failure
// reach the owner on the main thread, and only while it is the current input.
class SharedAudioInput : public QObject
{
public:
    using Waiter = std::function<void(const std::optional<ScreenError> &)>;

    explicit SharedAudioInput(QObject *parent = nullptr);
    ~SharedAudioInput() override;

    // Stereo float sound, its rate, the uptime of its first sample and its peak.
    std::function<void(const QByteArray &, double, double, float)> onSamples;
    // The input failed while it ran; it is still the current one.
    std::function<void(const ScreenError &)> onError;

    // Runs `waiter` once the input is ready, or failed to start: at once when
    // it runs, else when the input (channels `left` and `right` of the
    // device `uid`) has started.
    void ensure(const QString &uid, int left, int right, Waiter waiter);
    // Stops the input; whoever waits is forgotten.
    void release();
    bool capturing() const { return bool(m_capture); }

private:
    std::shared_ptr<AudioCapture> m_capture;
    bool m_ready = false;
    QList<Waiter> m_waiters;
};
