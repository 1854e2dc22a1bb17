#include "SharedAudioInput.h"

#include "core/ThreadHandoff.h"
#include "recording/AudioCapture.h"

#include <QCoreApplication>
#include <QPointer>

#include <utility>

namespace {

// Runs `task` on the main thread while `owner` still exists.
template <typename F> void onMain(QPointer<SharedAudioInput> owner, F task)
{
    postToThread(QCoreApplication::instance(), [owner, task = std::move(task)]() mutable {
        if (owner)
            task(*owner);
    });
}

} // namespace

SharedAudioInput::SharedAudioInput(QObject *parent) : QObject(parent) {}

SharedAudioInput::~SharedAudioInput()
{
    if (m_capture)
        m_capture->stop();
}

void SharedAudioInput::ensure(const QString &uid, int left, int right, Waiter waiter)
{
    if (m_ready) {
        waiter(std::nullopt);
        return;
    }
    m_waiters.append(std::move(waiter));
    if (m_capture)
        return;
    auto capture = std::make_shared<AudioCapture>(uid, left, right);
    AudioCapture *identity = capture.get();
    QPointer<SharedAudioInput> self(this);
    capture->onSamples = [self, identity](const QByteArray &stereo, double rate, double presentation, float peak) {
        onMain(self, [identity, stereo, rate, presentation, peak](SharedAudioInput &input) {
            if (input.m_capture.get() == identity && input.onSamples)
                input.onSamples(stereo, rate, presentation, peak);
        });
    };
    capture->onError = [self, identity](const ScreenError &error) {
        onMain(self, [identity, error](SharedAudioInput &input) {
            if (input.m_capture.get() == identity && input.onError)
                input.onError(error);
        });
    };
    m_capture = capture;
    std::weak_ptr<AudioCapture> started = capture;
    capture->start([self, started](const std::optional<ScreenError> &error) {
        const std::shared_ptr<AudioCapture> capture = started.lock();
        if (!self || !capture || self->m_capture != capture) {
            if (capture)
                capture->stop();
            return;
        }
        const QList<Waiter> waiters = std::exchange(self->m_waiters, {});
        self->m_ready = !error;
        if (error) {
            capture->stop();
            self->m_capture.reset();
        }
        for (const Waiter &waiter : waiters)
            waiter(error);
    });
}

void SharedAudioInput::release()
{
    m_waiters.clear();
    m_ready = false;
    if (m_capture) {
        m_capture->stop();
        m_capture.reset();
    }
}
