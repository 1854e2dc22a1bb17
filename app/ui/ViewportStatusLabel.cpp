#include "ViewportStatusLabel.h"

#include <QPainter>
#include <QStyle>

ViewportStatusLabel::ViewportStatusLabel(const QString &text, QWidget *parent) : QLabel(text, parent) {}

void ViewportStatusLabel::setElideMode(Qt::TextElideMode mode)
{
    if (mode == elide)
        return;
    elide = mode;
    update();
}

QSize ViewportStatusLabel::sizeHint() const { return QSize(0, QLabel::sizeHint().height()); }

QSize ViewportStatusLabel::minimumSizeHint() const { return QSize(0, QLabel::minimumSizeHint().height()); }

void ViewportStatusLabel::paintEvent(QPaintEvent *event)
{
    if (elide == Qt::ElideNone) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QString shown = fontMetrics().elidedText(text(), elide, area.width());
    style()->drawItemText(&painter, area, int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                          isEnabled(), shown, foregroundRole());
}
