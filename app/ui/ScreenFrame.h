#pragma once

#include <QWidget>

class ViewportImageView;
class ViewportStatusLabel;

// The black rounded frame that holds the picture and, over it, the large
// message shown while there is no picture.
class ScreenFrame : public QWidget
{
public:
    ScreenFrame(ViewportImageView *image, ViewportStatusLabel *empty, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    bool event(QEvent *event) override;

private:
    ViewportImageView *m_image;
    ViewportStatusLabel *m_empty;
};
