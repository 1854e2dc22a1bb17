#include "CliLiveRun.h"

#include "CliCommands.h"

#include "core/SL.h"
#include "core/StoredSettings.h"
#include "stream/ReconnectSchedule.h"
#include "devices/MPCDeviceStore.h"
#include "core/ScreenError.h"

#include <QCoreApplication>

#include <csignal>

namespace {

volatile std::sig_atomic_t interrupted = 0;

void onInterruptSignal(int)
{
    interrupted = 1;
}

} // namespace

bool Cli::LiveRun::begin(const std::optional<QString> &wanted)
{
    const MPCDeviceStore store;
    QString error;
    const auto device = Cli::chooseDevice(store, wanted, &error);
    if (!device) {
        Cli::err(error + u'\n');
        return false;
    }
    // The window's own settings, read and corrected the way the window does.
    StoredSettings settings = StoredSettings::read();
    settings.normalise();
    fps = settings.fps;
    try {
        m_configuration.emplace(device->host, device->port, fps, settings.showTouches, *device);
    } catch (const ScreenError &e) {
        Cli::err(e.message() + u'\n');
        return false;
    }
    m_wait.setSingleShot(true);
    QObject::connect(&m_wait, &QTimer::timeout, [this] { probe(); });
    open();
    std::signal(SIGINT, onInterruptSignal);
    std::signal(SIGTERM, onInterruptSignal);
    QObject::connect(&m_interruptPoll, &QTimer::timeout, [this] {
        if (!interrupted)
            return;
        interrupted = 0;
        if (onInterrupt)
            onInterrupt();
        else
            stop(false);
    });
    m_interruptPoll.start(100);
    return true;
}

void Cli::LiveRun::open()
{
    session = std::make_unique<ScreenSession>(*m_configuration);
    ScreenSession *current = session.get();
    current->onEnd = [this](const std::optional<QString> &message) { ended(message); };
    if (onSession)
        onSession(*current);
    // Back: the next loss starts from the first wait.
    const auto frame = current->onFrame;
    current->onFrame = [this, frame](const FramePacket &packet, const std::optional<QImage> &image,
                                     const std::optional<QByteArray> &png, double uptime) {
        if (m_attempt > 0 && packet.sequence == 0) {
            m_attempt = 0;
            Cli::err(SL::tr("Соединение восстановлено.") + u'\n');
        }
        if (frame)
            frame(packet, image, png, uptime);
    };
}

void Cli::LiveRun::ended(const std::optional<QString> &message)
{
    if (message && !succeeded)
        Cli::err(*message + u'\n');
    if (reconnect && !stoppedByUs && ReconnectSchedule::triesAgain(session->end())) {
        // The session may be the caller: it goes once the callback returns.
        session.release()->deleteLater();
        waitForAttempt();
        return;
    }
    QCoreApplication::exit(succeeded || (!message && stoppedByUs) ? Cli::success : Cli::failure);
}

void Cli::LiveRun::waitForAttempt()
{
    ++m_attempt;
    const int delay = ReconnectSchedule::delayBefore(m_attempt);
    Cli::err(SL::tr("Переподключение через {0} с, попытка {1}…", delay / 1000, m_attempt) + u'\n');
    m_wait.start(delay);
}

void Cli::LiveRun::probe()
{
    m_probe = std::make_unique<TcpProbe>(std::chrono::milliseconds(ReconnectSchedule::probeMilliseconds));
    m_probe->start(m_configuration->host(), m_configuration->port(), [this](TcpProbe::End end, bool) {
        // The probe may not be destroyed inside its own report.
        QTimer::singleShot(0, [this, end] {
            m_probe.reset();
            if (stoppedByUs)
                return;
            if (end != TcpProbe::End::connected) {
                waitForAttempt();
                return;
            }
            open();
            session->start();
        });
    });
}

int Cli::LiveRun::run()
{
    session->start();
    return QCoreApplication::exec();
}

void Cli::LiveRun::stop(bool done)
{
    if (done)
        succeeded = true;
    stoppedByUs = true;
    if (session) {
        session->stop();
        return;
    }
    // Between attempts: nothing to end but the wait.
    m_wait.stop();
    m_probe.reset();
    QCoreApplication::exit(Cli::success);
}
