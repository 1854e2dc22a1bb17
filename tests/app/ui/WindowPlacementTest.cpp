// Where the window opens from what the last run kept: the same place on the
// same screen, or moved (and shrunk) inside a screen that is gone or smaller.
#include "ui/WindowPlacement.h"

#include <gtest/gtest.h>

#include <ostream>

void PrintTo(const QRect &r, std::ostream *out)
{
    *out << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height();
}

namespace {

const QSize defaultSize{1136, 830}, smallest{1100, 610};

TEST(WindowPlacement, KeepsOrMovesTheStoredPlace)
{
    using Screen = WindowPlacement::Screen;
    const Screen wide{QStringLiteral("DP-1"), QRect(0, 0, 2560, 1400)};
    const Screen side{QStringLiteral("HDMI-1"), QRect(2560, 0, 1920, 1050)};
    const Screen laptop{QStringLiteral("eDP-1"), QRect(0, 0, 1366, 740)};
    struct Case
    {
        const char *what;
        WindowPlacement::Stored stored;
        QList<Screen> screens; // primary first
        QRect expected;
    };
    const Case cases[] = {
        {"first launch: default size, centred on the primary screen", {}, {wide, side},
         QRect(712, 285, 1136, 830)},
        {"the same place on the same screen", {QSize(1200, 900), QPoint(100, 50), "DP-1"}, {wide, side},
         QRect(100, 50, 1200, 900)},
        {"on the second screen", {QSize(1200, 900), QPoint(2700, 100), "HDMI-1"}, {wide, side},
         QRect(2700, 100, 1200, 900)},
        {"partly off its screen: moved inside", {QSize(1200, 900), QPoint(4000, 600), "HDMI-1"}, {wide, side},
         QRect(3280, 150, 1200, 900)},
        {"its screen is gone: centred on the primary", {QSize(1200, 900), QPoint(2700, 100), "HDMI-1"}, {wide},
         QRect(680, 250, 1200, 900)},
        {"its screen became smaller: shrunk and moved inside", {QSize(1200, 900), QPoint(300, 200), "eDP-1"},
         {laptop}, QRect(166, 0, 1200, 740)},
        {"smaller than the window allows: grown to its smallest", {QSize(400, 300), QPoint(10, 10), "DP-1"},
         {wide}, QRect(10, 10, 1100, 610)},
        {"a size but no position (an older run): centred", {QSize(1200, 900), std::nullopt, "DP-1"}, {wide},
         QRect(680, 250, 1200, 900)},
        {"no screen at all: as stored", {QSize(1200, 900), QPoint(5, 6), "DP-1"}, {}, QRect(5, 6, 1200, 900)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WindowPlacement::place(c.stored, c.screens, defaultSize, smallest), c.expected) << c.what;
}

} // namespace
