#pragma once

#include <QString>

#include <optional>

class AudioDeviceWatch;

// The audio line under the picture: the input and its two channels, the
// monitoring output while monitoring runs, and the input's level.
namespace AudioLine {
// Names come from what `devices` knows now. `inputUID` empty: video without
// sound. `monitorOutputUID`: nothing while not monitoring, empty for the
// system's output.
QString text(const AudioDeviceWatch &devices, const QString &inputUID, int left, int right,
             const std::optional<QString> &monitorOutputUID);
// "  ·  -6.0 dB", or "  ·  −∞ dB" at -100 dB and below.
QString level(float peak);
}
