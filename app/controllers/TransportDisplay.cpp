#include "TransportDisplay.h"
#include "core/SystemUptime.h"

#include "ui/MainWindow.h"

TransportDisplay::TransportDisplay(MainWindow &window, QObject *parent) : QObject(parent), m_window(window)
{
    // Precise timing keeps the 0.1 s period even while menus track or the window resizes.
    m_watchdog.setTimerType(Qt::PreciseTimer);
    m_watchdog.setInterval(watchdogMilliseconds);
    connect(&m_watchdog, &QTimer::timeout, this, &TransportDisplay::refresh);
}

void TransportDisplay::start()
{
    m_watchdog.start();
}

void TransportDisplay::sequence(const std::optional<MPCSequencePacket> &packet)
{
    if (packet)
        m_state.accept(*packet, systemUptime());
    else
        m_state.invalidate();
    refresh();
}

void TransportDisplay::refresh()
{
    const auto current = m_state.current(systemUptime());
    m_window.setTransportMode(MPCSequencerState::modeText(m_lamps, current));
    const bool held = m_sessionOpen && !current;
    m_window.showTransport(current ? std::optional<MPCTransportReadout>(current->readout) : std::nullopt, held);
}

void TransportDisplay::reset()
{
    m_state.reset();
}

void TransportDisplay::clear()
{
    m_window.showTransport(std::nullopt, false);
}

void TransportDisplay::setTransport(const QString &text)
{
    m_window.setTransportMode(text);
}
