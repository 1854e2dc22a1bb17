#include "RestartFlow.h"

#include "core/SL.h"
#include "core/ThreadHandoff.h"
#include "core/ScreenError.h"
#include "ui/MainWindow.h"
#include "ui/WindowColors.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// The remote part runs on a thread of its own and blocks on ssh; the window
// may go away meanwhile, so it shares only this with the flow.
struct RestartFlow::Work
{
    std::mutex lock;
    std::condition_variable wake;
    bool cancelled = false;

    // Sleeps unless cancelled first; false once cancelled.
    bool pause(std::chrono::milliseconds duration)
    {
        std::unique_lock guard(lock);
        return !wake.wait_for(guard, duration, [this] { return cancelled; });
    }
    void cancel()
    {
        {
            std::lock_guard guard(lock);
            cancelled = true;
        }
        wake.notify_all();
    }
    bool isCancelled()
    {
        std::lock_guard guard(lock);
        return cancelled;
    }
};

RestartFlow::RestartFlow(MainWindow &window, QObject *parent) : QObject(parent), m_window(window)
{
    makeRestart = [](const SSHConfiguration &configuration) { return MPCApplicationRestart(configuration); };
}

RestartFlow::~RestartFlow()
{
    if (m_work)
        m_work->cancel();
}

void RestartFlow::confirm(bool recordingBusy)
{
    if (m_restarting || m_window.sheetShown())
        return;
    if (recordingBusy) {
        m_window.showAlert(SL::tr("Сначала останови запись экрана."));
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Vantler"), SL::tr("Перезапустить приложение MPC?"),
                                QMessageBox::NoButton, &m_window);
    box->setInformativeText(SL::tr("Сохрани проект на Akai перед перезапуском. MPC остановит воспроизведение и "
                                   "перечитает плагины. Vantler подключится снова автоматически."));
    QPushButton *cancel = box->addButton(SL::tr("Отмена"), QMessageBox::RejectRole);
    QPushButton *restart = box->addButton(SL::tr("Перезапустить MPC"), QMessageBox::DestructiveRole);
    box->setDefaultButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<RestartFlow> self(this);
    connect(box, &QMessageBox::finished, this, [self, box, restart](int) {
        if (self && box->clickedButton() == restart)
            emit self->confirmed();
    });
    box->open();
}

void RestartFlow::start(const SSHConfiguration &configuration)
{
    std::optional<MPCApplicationRestart> runner;
    try {
        runner = makeRestart(configuration);
    } catch (const ScreenError &error) {
        m_window.showAlert(error.message());
        return;
    }

    m_restarting = true;
    m_attempts = 0;
    emit dropConnection();
    emit restartingChanged(m_restarting);
    showStatus(SL::tr("Перезапускаю приложение MPC…"));

    if (m_work)
        m_work->cancel();
    m_work = std::make_shared<Work>();
    QPointer<RestartFlow> self(this);
    const auto post = [self](auto call) {
        postToThread(QCoreApplication::instance(), [self, call] {
            if (self)
                call(*self);
        });
    };
    std::thread([work = m_work, runner = *runner, post, poll = std::chrono::milliseconds(pollMilliseconds),
                 deadline = std::chrono::milliseconds(deadlineMilliseconds)] {
        pthread_setname_np(pthread_self(), "vantler-restart");
        QString old;
        try {
            old = runner.schedule();
        } catch (const ScreenError &error) {
            if (!work->isCancelled())
                post([work, message = error.message()](RestartFlow &flow) {
                    if (flow.m_work == work)
                        flow.failed(message);
                });
            return;
        }
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            if (work->isCancelled())
                return;
            if (runner.hasRestarted(old)) {
                post([work](RestartFlow &flow) {
                    if (flow.m_work == work)
                        flow.restarted();
                });
                return;
            }
            if (!work->pause(poll))
                return;
        }
        post([work](RestartFlow &flow) {
            if (flow.m_work == work)
                flow.failed(SL::tr("MPC не подтвердил завершение перезапуска. Попробуй подключиться вручную."));
        });
    }).detach();
}

void RestartFlow::restarted()
{
    m_work.reset();
    if (!m_restarting)
        return;
    m_attempts = captureRetries;
    emit openConnection();
}

void RestartFlow::failed(const QString &message)
{
    m_work.reset();
    finish();
    m_window.setState(SL::tr("●  НЕТ СОЕДИНЕНИЯ"), WindowColors::muted());
    m_window.showPlaceholder(message);
    m_window.setMessage(message);
}

bool RestartFlow::sessionEnded()
{
    if (!m_restarting)
        return false;
    if (m_attempts > 0) {
        --m_attempts;
        showStatus(SL::tr("Ожидаю экран MPC…"));
        QTimer::singleShot(retryMilliseconds, this, [this] {
            if (m_restarting)
                emit openConnection();
        });
        return true;
    }
    finish();
    return false;
}

void RestartFlow::showStatus(const QString &text)
{
    m_window.setState(SL::tr("●  ПЕРЕЗАПУСК MPC"), WindowColors::muted());
    m_window.showPlaceholder(text);
    m_window.setMessage(text);
}

void RestartFlow::finish()
{
    m_restarting = false;
    m_attempts = 0;
    emit restartingChanged(m_restarting);
}

void RestartFlow::connected()
{
    if (!m_restarting)
        return;
    finish();
    m_window.setMessage(SL::tr("Приложение MPC перезапущено. Экран подключён."));
}
