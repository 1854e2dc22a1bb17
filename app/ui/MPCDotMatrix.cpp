#include "MPCDotMatrix.h"

#include "ui/WindowColors.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

MPCDotMatrix::MPCDotMatrix(QWidget *parent) : QWidget(parent) {}

void MPCDotMatrix::setValue(const QString &value)
{
    m_value = value;
    update();
}

double MPCDotMatrix::pitch(QSizeF size, int characters)
{
    double fit = size.height() / rows;
    if (characters > 0)
        fit = std::min(fit, size.width() / (cellColumns * characters));
    // Half steps keep the dots on a regular grid at 1x and 2x.
    const double stepped = std::floor(fit * 2.0) / 2.0;
    return std::clamp(stepped, 0.0, maximumPitch);
}

double MPCDotMatrix::top(double height, double pitch)
{
    // The offset is counted up from the bottom edge, so the rounding leaves
    // any odd pixel above the glyphs.
    const double bottom = std::floor((height - rows * pitch) / 2.0);
    return height - bottom - rows * pitch;
}

const QHash<char32_t, MPCDotMatrix::Glyph> &MPCDotMatrix::glyphs()
{
    static const QHash<char32_t, Glyph> table{
        {U'0', {14, 17, 19, 21, 25, 17, 14}},
        {U'1', {4, 12, 4, 4, 4, 4, 14}},
        {U'2', {14, 17, 1, 2, 4, 8, 31}},
        {U'3', {30, 1, 1, 14, 1, 1, 30}},
        {U'4', {2, 6, 10, 18, 31, 2, 2}},
        {U'5', {31, 16, 30, 1, 1, 17, 14}},
        {U'6', {6, 8, 16, 30, 17, 17, 14}},
        {U'7', {31, 1, 2, 4, 8, 8, 8}},
        {U'8', {14, 17, 17, 14, 17, 17, 14}},
        {U'9', {14, 17, 17, 15, 1, 2, 12}},
        {U'.', {0, 0, 0, 0, 0, 6, 6}},
        {U'-', {0, 0, 0, 14, 0, 0, 0}},
    };
    return table;
}

QColor MPCDotMatrix::litColor()
{
    return QColor::fromRgbF(0.12f, 0.16f, 0.08f, 0.96f);
}

QColor MPCDotMatrix::unlitColor()
{
    return WindowColors::withAlpha(litColor(), 0.11);
}

void MPCDotMatrix::paintEvent(QPaintEvent *)
{
    if (m_value.isEmpty())
        return;
    const QList<uint> characters = m_value.toUcs4();
    const double d = pitch(size(), int(characters.size()));
    if (d <= 0)
        return;
    const double y0 = top(height(), d);
    const double side = dotShare * d;
    const QColor lit = litColor();
    const QColor unlit = unlitColor();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto &table = glyphs();
    for (qsizetype i = 0; i < characters.size(); ++i) {
        const auto glyph = table.constFind(char32_t(characters[i]));
        if (glyph == table.constEnd())
            continue;
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                const bool on = (*glyph)[row] & (1u << (columns - 1 - column));
                const QRectF dot((cellColumns * i + column) * d, y0 + row * d + (d - side), side, side);
                painter.fillRect(dot, on ? lit : unlit);
            }
        }
    }
}
