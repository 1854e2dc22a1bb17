#pragma once

#include <QLabel>

// A text label that asks for no width of its own, so a long message never
// widens the window; its height is a plain label's. Optionally it draws its
// one line elided within the width it gets, while text() keeps the whole text.
class ViewportStatusLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ViewportStatusLabel(const QString &text = {}, QWidget *parent = nullptr);

    // Qt::ElideNone (the default) draws like QLabel.
    Qt::TextElideMode elideMode() const { return elide; }
    void setElideMode(Qt::TextElideMode mode);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::TextElideMode elide = Qt::ElideNone;
};
