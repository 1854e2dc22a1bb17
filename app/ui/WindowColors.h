#pragma once

#include <QColor>

// The colours the window's widgets share. "White w" in the drawing code is
// the grey QColor::fromRgbF(w, w, w).
namespace WindowColors {
// Primary text.
inline QColor pale() { return QColor::fromRgbF(0.88f, 0.90f, 0.91f); }
// Secondary text.
inline QColor muted() { return QColor::fromRgbF(0.52f, 0.57f, 0.60f); }
// The live state.
inline QColor green() { return QColor::fromRgbF(0.52f, 0.82f, 0.46f); }

inline QColor white(double w, double alpha = 1.0) { return QColor::fromRgbF(float(w), float(w), float(w), float(alpha)); }
inline QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}
}
