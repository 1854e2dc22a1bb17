#include "GraphiteView.h"

#include "WindowColors.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

GraphiteView::GraphiteView(QWidget *parent) : QWidget(parent)
{
    // Every pixel is painted here, so Qt need not clear behind it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void GraphiteView::paintEvent(QPaintEvent *)
{
    const qreal ratio = devicePixelRatioF();
    if (m_background.size() != size() * ratio) {
        m_background = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        m_background.setDevicePixelRatio(ratio);
        m_background.fill(Qt::black);
        QPainter painter(&m_background);
        draw(painter, QRectF(rect()));
    }
    QPainter painter(this);
    painter.drawImage(0, 0, m_background);
}

void GraphiteView::draw(QPainter &painter, const QRectF &bounds)
{
    QLinearGradient fill(bounds.bottomLeft(), bounds.topLeft());
    fill.setColorAt(0, WindowColors::white(0.15));
    fill.setColorAt(1, WindowColors::white(0.07));
    painter.fillRect(bounds, fill);

    // The lines are counted from the bottom edge, so resizing the window
    // keeps them fixed to the controls anchored there.
    QPainterPath lines;
    for (double up = 0; up < bounds.height(); up += 3) {
        lines.moveTo(bounds.left(), bounds.bottom() - up);
        lines.lineTo(bounds.right(), bounds.bottom() - up);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.strokePath(lines, QPen(QColor::fromRgbF(1, 1, 1, 0.012f), 0.5));
}
