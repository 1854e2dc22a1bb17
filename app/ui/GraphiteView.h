#pragma once

#include <QImage>
#include <QWidget>

class QPainter;

// The window's background: dark graphite, lighter towards the bottom, with
// faint horizontal hairlines every 3 pixels counted from the bottom edge.
class GraphiteView : public QWidget
{
    Q_OBJECT

public:
    explicit GraphiteView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    static void draw(QPainter &painter, const QRectF &bounds);
    // Drawn once per size: stroking the hairlines costs far more than
    // copying the pixels a repaint needs.
    QImage m_background;
};
