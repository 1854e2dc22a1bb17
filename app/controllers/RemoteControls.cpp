#include "RemoteControls.h"

#include "ui/MainWindow.h"

RemoteControls::RemoteControls(MainWindow &window) : m_window(window) {}

bool RemoteControls::usable() const
{
    return m_available && !m_restarting;
}

void RemoteControls::update(bool available)
{
    m_available = available;
    const bool session = m_sessionOpen;
    const bool enabled = usable() && session;
    m_window.setInstrumentKeysEnabled(enabled);
    if (enabled) {
        m_window.setShiftEnabled(!m_shiftPending);
        return;
    }
    m_window.setShiftEnabled(false);
    m_lamps.reset();
    if (onLamps)
        onLamps(m_lamps);
    m_shiftPending = false;
    m_remoteShift = false;
    m_window.setShiftLamp(false);
    for (MPCControl control : m_window.instrumentKeys())
        m_window.setKeyLamp(control, false);
    if (onUnavailable)
        onUnavailable(!session || m_restarting);
}

void RemoteControls::applyLamps(const MPCLamps &lamps)
{
    m_lamps = lamps;
    if (onLamps)
        onLamps(m_lamps);
    for (MPCControl control : m_window.instrumentKeys())
        if (const std::optional<quint8> value = lamps.of(control))
            m_window.setKeyLamp(control, lit(*value));
}

void RemoteControls::shiftReported(std::optional<bool> held)
{
    m_shiftPending = false;
    m_remoteShift = held.value_or(false);
    m_window.setShiftLamp(m_remoteShift);
    m_window.setShiftEnabled(usable());
}

void RemoteControls::press(MPCControl control)
{
    if (!usable())
        return;
    if (m_sessionOpen && send)
        send(control);
}

void RemoteControls::pressPlayOrStop()
{
    if (!m_lamps)
        return;
    press(lit(m_lamps->play) ? MPCControl::stop : MPCControl::play);
}

void RemoteControls::toggleShift()
{
    if (!usable())
        return;
    m_shiftPending = true;
    if (m_sessionOpen && send)
        send(m_remoteShift ? MPCControl::shiftUp : MPCControl::shiftDown);
    m_window.setShiftEnabled(false);
}
