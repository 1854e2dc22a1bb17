#pragma once

#include <QStringList>

class QWidget;

// Which desktops the window shows on. With "--all-desktops" (and without
// "--single-desktop", which wins) it is shown on every desktop; otherwise it
// stays on its own, the default. On X11 that is the EWMH sticky state
// (_NET_WM_DESKTOP 0xFFFFFFFF); window systems without such a notion ignore it.
namespace MPCCompanionWindowPolicy {
bool showsOnAllDesktops(const QStringList &arguments);
// Call before the window is first shown, and again after it is shown.
void configure(QWidget *window, const QStringList &arguments);
}
