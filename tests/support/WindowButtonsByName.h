#pragma once

#include "WindowPartsByName.h"
#include "ui/HardwareButton.h"

// A header button of the window by its object name ("connect", "snapshot",
// "record", "pause", "folder", "restart", "settings", "devices"), as the
// user meets it; the window hands out no widgets.
inline HardwareButton *windowButton(const MainWindow &window, const char *name)
{
    return windowPart<HardwareButton>(window, name);
}
