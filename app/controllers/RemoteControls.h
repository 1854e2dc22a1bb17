#pragma once

#include "instrument/MPCControl.h"
#include "instrument/MPCLamps.h"

#include <functional>
#include <optional>

class MainWindow;

// What the strip's keys may do and show: whether the control bridge works,
// the SHIFT latch (released → pending → held or released as the instrument
// reports) and the lamps. A lamp is lit at 3 or more.
class RemoteControls
{
public:
    explicit RemoteControls(MainWindow &window);

    // Provided by the owner: how to send a control.
    std::function<void(MPCControl)> send;
    // Called when control data is lost: the display's mode goes to "—" and,
    // with `clear`, the display empties.
    std::function<void(bool clear)> onUnavailable;
    // Called whenever the lamps it knows change (none: unknown).
    std::function<void(const std::optional<MPCLamps> &lamps)> onLamps;

    // What the owner tells it: whether a session exists, whether the
    // instrument's application is being restarted.
    void setSessionOpen(bool open) { m_sessionOpen = open; }
    void setRestarting(bool restarting) { m_restarting = restarting; }

    bool available() const { return m_available; }
    bool shiftPending() const { return m_shiftPending; }
    bool remoteShift() const { return m_remoteShift; }
    const std::optional<MPCLamps> &latestLamps() const { return m_lamps; }

    // Lamp data arrived (true) or was reported unavailable or the connection
    // ended (false).
    void update(bool available);
    void applyLamps(const MPCLamps &lamps);
    // The agent's shift report; no value: shift is unavailable.
    void shiftReported(std::optional<bool> held);
    // A key was clicked.
    void press(MPCControl control);
    // Space: PLAY while the instrument is stopped, STOP while it plays, as
    // its PLAY lamp says; nothing while its lamps are unknown.
    void pressPlayOrStop();
    void toggleShift();

    static bool lit(quint8 lamp) { return lamp >= 3; }

private:
    bool usable() const;

    MainWindow &m_window;
    bool m_sessionOpen = false;
    bool m_restarting = false;
    bool m_available = false;
    bool m_shiftPending = false;
    bool m_remoteShift = false;
    std::optional<MPCLamps> m_lamps;
};
