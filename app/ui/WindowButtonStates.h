#pragma once

#include <QString>

// What the window's header buttons show and allow, decided in one place
// outside the window and applied as a whole.
struct WindowButtonStates
{
    QString connectTitle;
    bool connectEnabled = true;
    bool devicesEnabled = true;
    bool snapshotEnabled = false;
    QString recordTitle;
    bool recordEnabled = false;
    QString pauseTitle;
    bool pauseEnabled = false;
    bool settingsEnabled = true;
    bool restartEnabled = true;

    bool operator==(const WindowButtonStates &) const = default;
};
