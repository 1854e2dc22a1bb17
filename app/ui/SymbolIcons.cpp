#include "SymbolIcons.h"

#include <QPainter>
#include <QPainterPath>

QPixmap SymbolIcons::pixmap(const QString &name, const QColor &colour, int size, qreal devicePixelRatio)
{
    QPixmap result(QSize(size, size) * devicePixelRatio);
    result.setDevicePixelRatio(devicePixelRatio);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 20-unit grid.
    painter.scale(size / 20.0, size / 20.0);
    const QPen outline(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);

    if (name == QLatin1String("arrow.clockwise")) {
        painter.setPen(outline);
        painter.drawArc(QRectF(3.5, 3.5, 13, 13), 100 * 16, -300 * 16);
        QPainterPath head;
        head.moveTo(11.2, 1.2);
        head.lineTo(14.2, 3.8);
        head.lineTo(10.6, 5.6);
        head.closeSubpath();
        painter.fillPath(head, colour);
    } else if (name == QLatin1String("checkmark.circle.fill")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QRectF(1, 1, 18, 18));
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setPen(QPen(Qt::black, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(QPolygonF({QPointF(5.8, 10.4), QPointF(8.7, 13.2), QPointF(14.2, 6.9)}));
    } else if (name == QLatin1String("hifispeaker.fill")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(4, 1, 12, 18), 2.5, 2.5);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setBrush(Qt::black);
        painter.drawEllipse(QRectF(8.3, 3.6, 3.4, 3.4));
        painter.drawEllipse(QRectF(6.5, 8.8, 7, 7));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setBrush(colour);
        painter.drawEllipse(QRectF(8.8, 11.1, 2.4, 2.4));
    } else if (name == QLatin1String("info.circle")) {
        painter.setPen(outline);
        painter.drawEllipse(QRectF(1.8, 1.8, 16.4, 16.4));
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QRectF(9.0, 5.0, 2.0, 2.0));
        painter.drawRoundedRect(QRectF(9.1, 8.4, 1.8, 6.8), 0.8, 0.8);
    }
    return result;
}

QIcon SymbolIcons::icon(const QString &name, const QColor &colour, int size)
{
    QIcon result;
    result.addPixmap(pixmap(name, colour, size, 1.0));
    result.addPixmap(pixmap(name, colour, size, 2.0));
    return result;
}
