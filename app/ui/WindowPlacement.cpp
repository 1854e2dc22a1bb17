#include "WindowPlacement.h"

#include <algorithm>

QRect WindowPlacement::place(const Stored &stored, const QList<Screen> &screens, QSize defaultSize,
                             QSize smallestSize)
{
    QSize size = stored.size.isValid() ? stored.size.expandedTo(smallestSize) : defaultSize;
    if (screens.isEmpty())
        return QRect(stored.position.value_or(QPoint(0, 0)), size);

    const auto named = std::find_if(screens.begin(), screens.end(),
                                    [&](const Screen &screen) { return screen.name == stored.screen; });
    const bool sameScreen = named != screens.end() && !stored.screen.isEmpty();
    const QRect area = (sameScreen ? *named : screens.first()).available;

    // Never larger than the area, never smaller than the window allows.
    size = size.boundedTo(area.size()).expandedTo(smallestSize);
    QRect frame(QPoint(0, 0), size);
    if (!sameScreen || !stored.position) {
        frame.moveCenter(area.center());
    } else {
        frame.moveTopLeft(*stored.position);
    }
    // Inside the area; where the window is larger, its top-left corner stays visible.
    const int x = std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
    const int y = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
    frame.moveTopLeft(QPoint(x, y));
    return frame;
}
