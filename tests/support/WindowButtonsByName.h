#pragma once

#include "ui/HardwareButton.h"
#include "ui/MainWindow.h"

// A header button of the window by its object name ("connect", "snapshot",
// "record", "pause", "folder", "restart", "settings", "devices"), as the
// user meets it; the window hands out no widgets.
inline HardwareButton *windowButton(const MainWindow &window, const char *name)
{
    return window.findChild<HardwareButton *>(QLatin1String(name), Qt::FindChildrenRecursively);
}
