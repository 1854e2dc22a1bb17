#pragma once

#include "instrument/MPCLamps.h"
#include "instrument/MPCSequencePacket.h"
#include "instrument/MPCTransportReadout.h"

#include <QString>

#include <optional>
#include <variant>

// What one of the agent's status lines tells the session's owner. Each value
// is absent when the line says the feature is unavailable.
namespace StatusLine {
struct Lamps
{
    std::optional<MPCLamps> lamps;
    bool operator==(const Lamps &) const = default;
};
struct Shift
{
    std::optional<bool> held;
    bool operator==(const Shift &) const = default;
};
struct Sequence
{
    std::optional<MPCSequencePacket> packet;
    bool operator==(const Sequence &) const = default;
};
struct Transport
{
    std::optional<MPCTransportReadout> readout;
    bool operator==(const Transport &) const = default;
};
using Update = std::variant<Lamps, Shift, Sequence, Transport>;

// Whether a standard-error line is one of the agent's status lines (they are
// values, not diagnostics, and never part of an end message).
bool isStatusLine(QStringView line);

// The value of a status line, first match wins: lamps, controls unavailable,
// shift held or released, shift unavailable, sequencer packet, sequencer
// unavailable, timeline readout, timeline unavailable. Nothing for any other
// line, malformed ones included.
std::optional<Update> classify(const QString &line);
}
