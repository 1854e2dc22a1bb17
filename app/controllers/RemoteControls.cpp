#include "RemoteControls.h"

#include "ui/MPCRemoteButton.h"
#include "ui/RemoteStrip.h"

RemoteControls::RemoteControls(RemoteStrip &strip) : m_strip(strip) {}

bool RemoteControls::usable() const
{
    return m_available && !(restarting && restarting());
}

void RemoteControls::update(bool available)
{
    m_available = available;
    const bool session = sessionExists && sessionExists();
    const bool enabled = usable() && session;
    for (MPCRemoteButton *button : m_strip.controlButtons())
        button->setEnabled(enabled);
    if (enabled) {
        m_strip.shiftButton()->setEnabled(!m_shiftPending);
        return;
    }
    m_strip.shiftButton()->setEnabled(false);
    m_lamps.reset();
    m_shiftPending = false;
    m_remoteShift = false;
    m_strip.shiftButton()->setLampOn(false);
    for (MPCRemoteButton *button : m_strip.controlButtons())
        button->setLampOn(false);
    if (onUnavailable)
        onUnavailable(!session || (restarting && restarting()));
}

void RemoteControls::applyLamps(const MPCLamps &lamps)
{
    m_lamps = lamps;
    const QHash<MPCControl, MPCRemoteButton *> &buttons = m_strip.controlButtons();
    for (auto button = buttons.begin(); button != buttons.end(); ++button)
        if (const std::optional<quint8> value = lamps.of(button.key()))
            button.value()->setLampOn(lit(*value));
}

void RemoteControls::shiftReported(std::optional<bool> held)
{
    m_shiftPending = false;
    m_remoteShift = held.value_or(false);
    m_strip.shiftButton()->setLampOn(m_remoteShift);
    m_strip.shiftButton()->setEnabled(usable());
}

void RemoteControls::press(MPCControl control)
{
    if (!usable())
        return;
    if (sessionExists && sessionExists() && send)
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
    if (sessionExists && sessionExists() && send)
        send(m_remoteShift ? MPCControl::shiftUp : MPCControl::shiftDown);
    m_strip.shiftButton()->setEnabled(false);
}
