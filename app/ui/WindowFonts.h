#pragma once

#include <QFont>
#include <QFontDatabase>

// Fonts by the size in layout units (one unit is one logical pixel, the same
// unit as every width and height of the window), so text keeps its
// proportion to the widgets whatever the screen's font resolution.
namespace WindowFonts {
inline QFont sized(QFont font, double size, QFont::Weight weight)
{
    // Qt's points are 1/72 inch against a logical 96 pixels per inch.
    font.setPointSizeF(size * 72.0 / 96.0);
    font.setWeight(weight);
    return font;
}

// The proportional interface font.
inline QFont system(double size, QFont::Weight weight = QFont::Normal)
{
    return sized(QFontDatabase::systemFont(QFontDatabase::GeneralFont), size, weight);
}

// The monospaced font, for figures that must not jitter.
inline QFont monospaced(double size, QFont::Weight weight = QFont::Normal)
{
    return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), size, weight);
}
}
