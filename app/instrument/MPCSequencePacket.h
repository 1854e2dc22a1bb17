#pragma once

#include "MPCTransportReadout.h"

#include <QStringView>
#include <QtGlobal>

#include <optional>

// One sequencer report from the agent, checked field by field.
struct MPCSequencePacket
{
    quint64 stamp = 0;      // never 0; orders reports
    quint64 generation = 0; // identity of the instrument's current sequence; never 0
    MPCTransportReadout readout;
    std::optional<bool> playing;

    // "ZQ_MPC_SEQUENCE" and twelve numbers separated by any whitespace; no
    // value when anything is malformed, out of range or inconsistent.
    static std::optional<MPCSequencePacket> fromLine(QStringView line);
    // "ZQ_MPC_SEQUENCE_UNAVAILABLE", alone or followed by a space and more.
    static bool isUnavailable(QStringView line);

    friend bool operator==(const MPCSequencePacket &, const MPCSequencePacket &) = default;
};
