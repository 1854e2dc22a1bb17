#pragma once

#include "instrument/MPCLamps.h"
#include "instrument/MPCSequencePacket.h"
#include "instrument/MPCSequencerState.h"

#include <QObject>
#include <QTimer>

#include <optional>

class MainWindow;

// Feeds the transport display from the sequencer's reports: keeps the newest
// packet, shows it while it is fresh, switches to the no-data look when the
// data stops during a connection, and derives the mode word from the lamps.
// A watchdog refreshes it ten times a second, so stale data leaves the
// display within about 0.9 s even when no report arrives.
class TransportDisplay : public QObject
{
    Q_OBJECT

public:
    static constexpr int watchdogMilliseconds = 100;

    TransportDisplay(MainWindow &window, QObject *parent = nullptr);

    // What the owner tells it: the instrument's lamps as the strip knows
    // them (none: unknown), whether a session exists. Shown at the next refresh.
    void setLamps(const std::optional<MPCLamps> &lamps) { m_lamps = lamps; }
    void setSessionOpen(bool open) { m_sessionOpen = open; }

    MPCSequencerState &state() { return m_state; }

    // Starts the watchdog; it runs for the display's life.
    void start();
    // The session's sequencer report: no value means unavailable.
    void sequence(const std::optional<MPCSequencePacket> &packet);
    // Recomputes what the display shows.
    void refresh();
    // A new connection or another instrument: forget every report.
    void reset();
    // No connection: the empty display.
    void clear();
    // Control data lost: the mode word is "—".
    void setTransport(const QString &text);

private:
    MainWindow &m_window;
    MPCSequencerState m_state;
    QTimer m_watchdog;
    std::optional<MPCLamps> m_lamps;
    bool m_sessionOpen = false;
};
