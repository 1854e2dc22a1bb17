#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

// Where the window opens: the size and position it had when the
// application last ended, on the screen it was on. A screen that is gone
// gives way to the primary one; a window that no longer fits its screen's
// available area is moved (and if need be shrunk) into it.
namespace WindowPlacement {

struct Screen
{
    QString name;
    QRect available;
};

struct Stored
{
    QSize size;                     // invalid: never stored
    std::optional<QPoint> position; // the frame's top-left corner
    QString screen;
};

// The window's frame rectangle. `screens` lists the primary screen first;
// without any screen the window keeps its size at the origin.
QRect place(const Stored &stored, const QList<Screen> &screens, QSize defaultSize, QSize smallestSize);

}
