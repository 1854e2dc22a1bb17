#include "HardwareButton.h"

#include "WindowColors.h"
#include "WindowFonts.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {
QFont titleFont() { return WindowFonts::system(13, QFont::DemiBold); }
}

HardwareButton::HardwareButton(const QString &title, QWidget *parent) : QPushButton(title, parent)
{
    // The body is the whole look: no native bezel, and keyboard focus shows
    // no frame of its own.
    setFlat(true);
    setFixedHeight(fixedHeight);
    // Like the instrument's keys, a click does not take the keyboard: the
    // arrow keys keep turning the data wheel after any button was used.
    setFocusPolicy(Qt::NoFocus);
}

void HardwareButton::setAccent(bool accent)
{
    if (accent == accentOn)
        return;
    accentOn = accent;
    update();
}

QSize HardwareButton::sizeHint() const
{
    const double width = QFontMetricsF(titleFont()).horizontalAdvance(text()) + 30.0;
    return QSize(std::max(92, int(std::ceil(width))), fixedHeight);
}

void HardwareButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF body = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath shape;
    shape.addRoundedRect(body, 7, 7);

    const bool pressed = isDown();
    QLinearGradient fill(body.topLeft(), body.bottomLeft());
    fill.setColorAt(0, WindowColors::white(pressed ? 0.13 : 0.24));
    fill.setColorAt(1, WindowColors::white(pressed ? 0.18 : 0.14));
    painter.fillPath(shape, fill);

    const QColor rim = accentOn ? QColor::fromRgbF(0.7f, 0.32f, 0.24f) : WindowColors::white(0.36);
    painter.strokePath(shape, QPen(rim, 1));

    QColor title = WindowColors::pale();
    if (!isEnabled())
        title = WindowColors::withAlpha(WindowColors::muted(), 0.5);
    else if (accentOn)
        title = QColor::fromRgbF(1.0f, 0.67f, 0.51f);
    painter.setFont(titleFont());
    painter.setPen(title);
    painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, text());
}
