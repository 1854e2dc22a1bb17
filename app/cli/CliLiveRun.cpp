#include "CliLiveRun.h"

#include "CliCommands.h"

#include "core/StoredSettings.h"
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
        session = std::make_unique<ScreenSession>(
            SSHConfiguration(device->host, device->port, fps, settings.showTouches, *device));
    } catch (const ScreenError &e) {
        Cli::err(e.message() + u'\n');
        return false;
    }
    session->onEnd = [this](const std::optional<QString> &message) {
        if (message && !succeeded)
            Cli::err(*message + u'\n');
        QCoreApplication::exit(succeeded || (!message && stoppedByUs) ? Cli::success : Cli::failure);
    };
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
    session->stop();
}
