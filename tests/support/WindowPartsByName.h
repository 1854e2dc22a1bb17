#pragma once

#include "ui/MainWindow.h"

// A part of the window by its object name and type, as the user meets it
// (see MainWindow for the names): `windowPart<QLabel>(window, "state")`.
// The window hands out no widgets; tests find them so.
template <typename Part> Part *windowPart(const MainWindow &window, const char *name)
{
    return window.findChild<Part *>(QLatin1String(name), Qt::FindChildrenRecursively);
}
