#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

// One record of the agent's stream: a frame with its complete PNG file, or a
// heartbeat (no PNG) saying the picture has not changed since the last frame.
struct FramePacket
{
    quint64 sequence = 0;
    quint64 microseconds = 0; // the agent's monotonic time since its start
    std::optional<QByteArray> png;

    friend bool operator==(const FramePacket &, const FramePacket &) = default;
};
