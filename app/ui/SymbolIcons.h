#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The few symbols the window uses, drawn here so they look the same on every
// desktop: "arrow.clockwise", "checkmark.circle.fill", "hifispeaker.fill",
// "info.circle". Unknown names draw nothing.
namespace SymbolIcons {
QPixmap pixmap(const QString &name, const QColor &colour, int size, qreal devicePixelRatio = 1.0);
QIcon icon(const QString &name, const QColor &colour, int size);
}
