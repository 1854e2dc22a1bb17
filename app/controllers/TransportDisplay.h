#pragma once

#include "instrument/MPCLamps.h"
#include "instrument/MPCSequencePacket.h"
#include "instrument/MPCSequencerState.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

class MPCTransportLCD;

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

    TransportDisplay(MPCTransportLCD &lcd, QObject *parent = nullptr);

    // Provided by the owner.
    std::function<std::optional<MPCLamps>()> lamps;
    std::function<bool()> sessionExists;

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
    MPCTransportLCD &m_lcd;
    MPCSequencerState m_state;
    QTimer m_watchdog;
};
