#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

// What the connection last received, as the flows that follow it keep it:
// the newest picture with its PNG bytes exactly as sent, and the agent time
// of the newest record with the uptime it arrived at.
struct NewestRecord
{
    std::optional<QImage> picture;
    std::optional<QByteArray> png;
    quint64 microseconds = 0;
    double receipt = 0;
};
