#include "AutoReconnect.h"

#include "NetworkProbe.h"
#include "stream/ReconnectSchedule.h"

#include <QPointer>

AutoReconnect::AutoReconnect(QObject *parent) : QObject(parent)
{
    makeProbe = [] { return std::unique_ptr<NetworkProbe>(new TcpNetworkProbe); };
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &AutoReconnect::probe);
}

AutoReconnect::~AutoReconnect()
{
    if (m_probe) {
        m_probe->onState = nullptr;
        m_probe->cancel();
    }
}

int AutoReconnect::delayBefore(int attempt)
{
    return ReconnectSchedule::delayBefore(attempt);
}

bool AutoReconnect::sessionEnded(SessionEnd end, const QString &host, int port)
{
    if (!enabled || !ReconnectSchedule::triesAgain(end)) {
        cancel();
        return false;
    }
    m_host = host;
    m_port = port;
    m_attempting = false;
    schedule();
    return true;
}

void AutoReconnect::connected()
{
    if (m_attempt == 0)
        return;
    m_attempt = 0;
    m_attempting = false;
    emit changed();
}

void AutoReconnect::cancel()
{
    m_timer.stop();
    if (m_probe) {
        m_probe->onState = nullptr;
        m_probe->cancel();
        m_probe.release()->deleteLater();
    }
    if (m_attempt == 0 && !m_attempting)
        return;
    m_attempt = 0;
    m_attempting = false;
    emit changed();
}

void AutoReconnect::schedule()
{
    ++m_attempt;
    m_timer.start(int(delayBefore(m_attempt) * timeScale));
    emit changed();
}

void AutoReconnect::probe()
{
    m_probe = makeProbe();
    NetworkProbe *probe = m_probe.get();
    QPointer<NetworkProbe> guard(probe);
    const auto ended = [this, guard](bool answered) {
        // Inside the probe's own report: it is released from the event loop.
        QTimer::singleShot(0, this, [this, guard, answered] {
            if (guard && m_probe.get() == guard)
                probeEnded(answered);
        });
    };
    probe->onState = [ended](NetworkProbe::State state) {
        if (state != NetworkProbe::State::waiting)
            ended(state == NetworkProbe::State::ready);
    };
    probe->start(m_host, m_port);
    QTimer::singleShot(int(ReconnectSchedule::probeMilliseconds * timeScale), this, [this, guard] {
        if (guard && m_probe.get() == guard)
            probeEnded(false);
    });
}

void AutoReconnect::probeEnded(bool answered)
{
    m_probe->onState = nullptr;
    m_probe->cancel();
    m_probe.release()->deleteLater();
    if (!answered) {
        schedule();
        return;
    }
    m_attempting = true;
    emit changed();
    emit attemptDue(m_attempt);
}
