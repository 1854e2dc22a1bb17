#pragma once

#include "instrument/MPCControl.h"

#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <limits>
#include <optional>

// The instrument's screen, scaled to fit and centred, and the one place where
// the user touches it: presses and drags on the picture become touches in the
// instrument's pixels, vertical scrolling becomes a swipe or a data-wheel
// step, and Up/Down step the data wheel. It knows nothing of the connection;
// while no callback is connected it ignores input and shows the normal cursor.
class ViewportImageView : public QWidget
{
    Q_OBJECT

public:
    explicit ViewportImageView(QWidget *parent = nullptr);

    // A touch at a device pixel.
    std::function<void(TouchPhase, int x, int y)> onTouch;
    // A swipe starting at a device pixel; -80..-48 upwards, 48..80 downwards.
    std::function<void(int x, int y, int distance)> onScroll;
    // Data-wheel steps: positive turns it up, anything else down.
    std::function<void(int steps)> onDial;
    // After each paint that drew the picture; lets a measurement see when a
    // picture has been drawn.
    std::function<void()> onPainted;

    // The picture is kept as given when it is already 32-bit and premultiplied
    // (or opaque), so a new frame costs no copy before it is drawn.
    void setImage(const QImage &image);
    void clearImage();
    const QImage &image() const { return m_image; }

    bool pressed() const { return m_pressed; }
    double scrollDelta() const { return m_scrollDelta; }

    // Ends a held touch with an up event at (0, 0) and forgets the scroll
    // gesture under way.
    void releaseTouch();
    // Up or Down without a modifier while no touch is held and the data
    // wheel is connected: one step (Up -1, Down +1); true when it was sent.
    // The window's keyboard routing calls it whatever has the focus.
    bool dialKey(const QKeyEvent &event);
    // Clears the three callbacks; the view falls silent until they are set again.
    void disconnectInput();
    // Crosshair over the picture while touches can be sent, the normal cursor
    // elsewhere; follows the mouse by itself, call after changing onTouch.
    void updateCursor();

    // How the picture is sized: as large as the view allows (the default),
    // or one picture pixel to one pixel of the screen (smaller only when
    // the view is too small), aligned to the screen's pixels.
    enum class ScaleMode { fit, actual };
    ScaleMode scaleMode() const { return m_scaleMode; }
    void setScaleMode(ScaleMode mode);
    // The view's size that shows the picture (or, without one, the
    // instrument's screen) at one picture pixel to one screen pixel.
    QSize actualSize() const;
    // Whether a picture drawn at `scale` (view units per picture pixel) on a
    // screen of `ratio` device pixels per view unit is smoothed: only when
    // it is not a whole number of screen pixels per picture pixel.
    static bool smoothsAt(double scale, double ratio);

    // Where the picture is drawn in the view, if anywhere.
    std::optional<QRectF> pictureRect() const;
    // The device pixel under a view point, clamped to the picture's edges.
    std::optional<QPoint> pixelAt(QPointF point, QRectF rect) const;
    // Whether the instrument shows its red focus marker on the header field
    // that the data wheel edits.
    bool presetHasFocus() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void applyCursor(QPointF point);
    bool inDialZone(QPoint pixel) const;

    QImage m_image;
    ScaleMode m_scaleMode = ScaleMode::fit;
    bool m_pressed = false;
    bool m_crosshair = false;
    double m_scrollDelta = 0;
    // Event-clock times in milliseconds.
    double m_lastScrollEvent = 0;
    double m_lastSwipe = -std::numeric_limits<double>::infinity();
};
