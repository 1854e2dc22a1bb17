#pragma once

#include "MPCSequencePacket.h"
#include "core/SystemUptime.h"
#include "instrument/MPCLamps.h"

#include <QString>

#include <functional>
#include <optional>

// The latest accepted sequencer packet and when it arrived, so the transport
// display shows a position for at most `freshness` seconds after it came in.
// Main thread only.
class MPCSequencerState
{
public:
    using Clock = std::function<double()>;
    static constexpr double freshness = 0.8;

    // The clock is read by the overloads without a time; tests inject one.
    explicit MPCSequencerState(Clock clock = systemUptime);

    // Takes a packet that arrived at `received` (uptime, seconds) unless the
    // time is unusable or its stamp is not newer than every accepted one.
    bool accept(const MPCSequencePacket &packet, double received);
    bool accept(const MPCSequencePacket &packet) { return accept(packet, m_clock()); }
    // The packet while it is younger than `freshness` at `at`.
    std::optional<MPCSequencePacket> current(double at) const;
    std::optional<MPCSequencePacket> current() const { return current(m_clock()); }

    // Sequence data unavailable: forget the packet, keep the newest stamp.
    void invalidate();
    // New connection: forget everything.
    void reset();

    const std::optional<MPCSequencePacket> &packet() const { return m_packet; }
    std::optional<double> received() const { return m_received; }
    std::optional<quint64> lastStamp() const { return m_lastStamp; }

    // The display's mode word from the lamps (a lamp is lit at 3 or more) and
    // the current packet: "OVER DUB", "REC", "PLAY", "STOP" or "—".
    static QString modeText(const std::optional<MPCLamps> &lamps, const std::optional<MPCSequencePacket> &current);

private:
    Clock m_clock;
    std::optional<MPCSequencePacket> m_packet;
    std::optional<double> m_received;
    std::optional<quint64> m_lastStamp;
};
