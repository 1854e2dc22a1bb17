#include "ScreenFrame.h"

#include "MainWindow.h"
#include "ViewportImageView.h"
#include "ViewportStatusLabel.h"
#include "WindowColors.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

ScreenFrame::ScreenFrame(ViewportImageView *image, ViewportStatusLabel *empty, QWidget *parent)
    : QWidget(parent), m_image(image), m_empty(empty)
{
    m_image->setParent(this);
    m_empty->setParent(this);
    setMinimumHeight(MainWindow::frameMinimumHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ScreenFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(shape, Qt::black);
    painter.strokePath(shape, QPen(WindowColors::white(0.3), 1));
}

void ScreenFrame::resizeEvent(QResizeEvent *)
{
    m_image->setGeometry(rect().adjusted(8, 8, -8, -8));
    const int width = int(rect().width() * 0.8);
    const int height = std::min(m_empty->heightForWidth(width), m_empty->fontMetrics().lineSpacing() * 5);
    m_empty->setGeometry((rect().width() - width) / 2, (rect().height() - height) / 2, width, height);
}

bool ScreenFrame::event(QEvent *event)
{
    // The label's height follows its text.
    if (event->type() == QEvent::LayoutRequest)
        resizeEvent(nullptr);
    return QWidget::event(event);
}
