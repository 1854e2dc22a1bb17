#include "MPCSequencerState.h"

#include <chrono>
#include <cmath>

MPCSequencerState::MPCSequencerState(Clock clock) : m_clock(std::move(clock)) {}

bool MPCSequencerState::accept(const MPCSequencePacket &packet, double received)
{
    if (!std::isfinite(received) || received < 0)
        return false;
    // Duplicates and reports that arrive out of order are dropped.
    if (m_lastStamp && packet.stamp <= *m_lastStamp)
        return false;
    m_packet = packet;
    m_received = received;
    m_lastStamp = packet.stamp;
    return true;
}

std::optional<MPCSequencePacket> MPCSequencerState::current(double at) const
{
    // A clock reading before the arrival counts as stale, not as fresh.
    if (!std::isfinite(at) || !m_received || at < *m_received || at - *m_received >= freshness)
        return std::nullopt;
    return m_packet;
}

void MPCSequencerState::invalidate()
{
    m_packet.reset();
    m_received.reset();
}

void MPCSequencerState::reset()
{
    invalidate();
    m_lastStamp.reset();
}

QString MPCSequencerState::modeText(const std::optional<MPCLamps> &lamps, const std::optional<MPCSequencePacket> &current)
{
    const auto runState = [](bool running) { return running ? QStringLiteral("PLAY") : QStringLiteral("STOP"); };
    const bool playingKnown = current && current->playing.has_value();
    const bool playing = playingKnown && *current->playing;
    if (!lamps)
        return playingKnown ? runState(playing) : QStringLiteral("—");
    const auto lit = [](quint8 value) { return value >= 3; };
    if (lit(lamps->overdub))
        return QStringLiteral("OVER DUB");
    if (lit(lamps->record))
        return QStringLiteral("REC");
    if (playingKnown)
        return runState(playing);
    return runState(lit(lamps->play) && !lit(lamps->stop));
}
