#pragma once

#include <QWidget>

// The window's background: dark graphite, lighter towards the bottom, with
// faint horizontal hairlines every 3 pixels counted from the bottom edge.
class GraphiteView : public QWidget
{
    Q_OBJECT

public:
    explicit GraphiteView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
