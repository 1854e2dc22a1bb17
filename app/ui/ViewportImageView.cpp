#include "ViewportImageView.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// How scrolling is turned into swipes or data-wheel steps.
struct ScrollMode
{
    double lineMultiplier; // per line of a wheel without precise deltas
    double trigger;        // accumulated amount that sends
    double spacingMs;      // least time between two sends
};

constexpr ScrollMode swipeMode{20, 20, 200};
constexpr ScrollMode dialMode{8, 5, 90};
// A pause longer than this starts a new gesture.
constexpr double gestureGapMs = 250;
constexpr double swipeShortest = 48, swipeLongest = 80;
constexpr double angleUnitsPerLine = 120;

// The data wheel's header field and the red marker that shows it has focus.
constexpr int dialZoneLeft = 530, dialZoneRight = 784, dialZoneTop = 0, dialZoneBottom = 109;
constexpr int markerX = 530;
constexpr int markerRows[] = {12, 40, 72};
constexpr QSize screenSize(1280, 800);

// Called through a copy: a callback may reassign or clear the one it runs from.
template <typename Function, typename... Arguments> void notify(const Function &callback, Arguments... arguments)
{
    if (Function copy = callback)
        copy(arguments...);
}

bool isMarkerRed(QColor colour)
{
    return colour.red() / 255.0 > 0.5 && colour.green() / 255.0 < 0.2 && colour.blue() / 255.0 < 0.4;
}

} // namespace

ViewportImageView::ViewportImageView(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setFocusPolicy(Qt::ClickFocus);
    // Moves without a button switch between crosshair and arrow at the bands.
    setMouseTracking(true);
    // Every pixel is painted here (black around the picture, as the frame
    // is), so a new picture repaints nothing beneath the view.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ViewportImageView::setImage(const QImage &image)
{
    if (image.isNull()) {
        clearImage();
        return;
    }
    const QSize previous = m_image.size();
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
        m_image = image;
        break;
    default:
        m_image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                : QImage::Format_RGB32);
    }
    update();
    if (m_image.size() != previous)
        updateCursor();
}

void ViewportImageView::clearImage()
{
    if (m_image.isNull())
        return;
    m_image = QImage();
    update();
    updateCursor();
}

void ViewportImageView::releaseTouch()
{
    m_scrollDelta = 0;
    if (!m_pressed)
        return;
    m_pressed = false;
    notify(onTouch, TouchPhase::up, 0, 0);
}

void ViewportImageView::disconnectInput()
{
    onTouch = nullptr;
    onScroll = nullptr;
    onDial = nullptr;
    updateCursor();
}

void ViewportImageView::updateCursor()
{
    applyCursor(mapFromGlobal(QCursor::pos()));
}

void ViewportImageView::applyCursor(QPointF point)
{
    const std::optional<QRectF> rect = pictureRect();
    const bool crosshair = onTouch && rect && rect->contains(point);
    if (crosshair == m_crosshair)
        return;
    m_crosshair = crosshair;
    if (crosshair)
        setCursor(Qt::CrossCursor);
    else
        unsetCursor();
}

void ViewportImageView::setScaleMode(ScaleMode mode)
{
    if (mode == m_scaleMode)
        return;
    m_scaleMode = mode;
    update();
    updateCursor();
}

QSize ViewportImageView::actualSize() const
{
    const QSize pixels = m_image.isNull() ? screenSize : m_image.size();
    const double ratio = devicePixelRatioF();
    return QSize(int(std::ceil(pixels.width() / ratio - 1e-9)), int(std::ceil(pixels.height() / ratio - 1e-9)));
}

bool ViewportImageView::smoothsAt(double scale, double ratio)
{
    const double screenPixels = scale * ratio;
    return !(screenPixels >= 1 - 1e-9 && std::abs(screenPixels - std::round(screenPixels)) < 1e-6);
}

std::optional<QRectF> ViewportImageView::pictureRect() const
{
    if (m_image.isNull() || m_image.width() <= 0 || m_image.height() <= 0)
        return std::nullopt;
    double scale = std::min(double(height()) / m_image.height(), double(width()) / m_image.width());
    if (!(scale > 0))
        return std::nullopt;
    const double ratio = devicePixelRatioF();
    if (m_scaleMode == ScaleMode::actual)
        scale = std::min(scale, 1.0 / ratio);
    QRectF rect(0, 0, m_image.width() * scale, m_image.height() * scale);
    rect.moveCenter(QRectF(QWidget::rect()).center());
    // A picture drawn pixel for pixel starts on a pixel of the screen, so no
    // picture pixel falls between two of them.
    if (!smoothsAt(scale, ratio))
        rect.moveTopLeft(QPointF(std::floor(rect.left() * ratio) / ratio, std::floor(rect.top() * ratio) / ratio));
    return rect;
}

std::optional<QPoint> ViewportImageView::pixelAt(QPointF point, QRectF rect) const
{
    if (m_image.isNull() || !(rect.width() > 0) || !(rect.height() > 0))
        return std::nullopt;
    const double w = m_image.width(), h = m_image.height();
    const double x = std::trunc(w * (point.x() - rect.left()) / rect.width());
    const double y = std::trunc(h * (point.y() - rect.top()) / rect.height());
    if (!std::isfinite(x) || !std::isfinite(y))
        return std::nullopt;
    // Clamped before the conversion, so far-away points cannot overflow.
    return QPoint(int(std::clamp(x, 0.0, w - 1)), int(std::clamp(y, 0.0, h - 1)));
}

bool ViewportImageView::presetHasFocus() const
{
    if (m_image.size() != screenSize)
        return false;
    return std::all_of(std::begin(markerRows), std::end(markerRows),
                       [this](int y) { return isMarkerRed(m_image.pixelColor(markerX, y)); });
}

bool ViewportImageView::inDialZone(QPoint pixel) const
{
    return pixel.x() >= dialZoneLeft && pixel.x() <= dialZoneRight && pixel.y() >= dialZoneTop
        && pixel.y() <= dialZoneBottom;
}

void ViewportImageView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::black);
    const std::optional<QRectF> rect = pictureRect();
    if (!rect)
        return;
    // Whole screen pixels per picture pixel keep the instrument's text crisp.
    painter.setRenderHint(QPainter::SmoothPixmapTransform,
                          smoothsAt(rect->width() / m_image.width(), devicePixelRatioF()));
    painter.drawImage(*rect, m_image);
    painter.end();
    notify(onPainted);
}

void ViewportImageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateCursor();
}

void ViewportImageView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const std::optional<QRectF> rect = pictureRect();
    if (!onTouch || !rect || !rect->contains(event->position()))
        return;
    setFocus(Qt::MouseFocusReason);
    const std::optional<QPoint> pixel = pixelAt(event->position(), *rect);
    m_scrollDelta = 0;
    m_pressed = true;
    notify(onTouch, TouchPhase::down, pixel->x(), pixel->y());
}

void ViewportImageView::mouseMoveEvent(QMouseEvent *event)
{
    applyCursor(event->position());
    if (!m_pressed)
        return;
    if (const std::optional<QRectF> rect = pictureRect()) {
        const std::optional<QPoint> pixel = pixelAt(event->position(), *rect);
        notify(onTouch, TouchPhase::move, pixel->x(), pixel->y());
    }
}

void ViewportImageView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    releaseTouch();
}

void ViewportImageView::wheelEvent(QWheelEvent *event)
{
    const std::optional<QRectF> rect = pictureRect();
    if (m_pressed || !onScroll || !rect)
        return;
    if (event->phase() == Qt::ScrollMomentum)
        return;

    const bool precise = !event->pixelDelta().isNull();
    QPointF delta = precise ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / angleUnitsPerLine;
    const bool option = event->modifiers() & Qt::AltModifier;
    // Qt's X11 backend turns Alt+wheel sideways; Alt picks the data wheel here.
    if (option && QGuiApplication::platformName() == QLatin1String("xcb"))
        delta = delta.transposed();
    const QPointF point = event->position();
    if (!rect->contains(point) || std::abs(delta.y()) < std::abs(delta.x())) {
        m_scrollDelta = 0;
        return;
    }

    const QPoint pixel = *pixelAt(point, *rect);
    const bool dial = onDial && (option || (inDialZone(pixel) && presetHasFocus()));
    const ScrollMode &mode = dial ? dialMode : swipeMode;
    const double amount = delta.y();
    if (amount == 0 || !std::isfinite(amount))
        return;

    const double now = double(event->timestamp());
    // A clock that went backwards (a wrapped or different event source) must
    // not hold back the next send until it catches up.
    if (now < m_lastScrollEvent)
        m_lastSwipe = -std::numeric_limits<double>::infinity();
    if (now - m_lastScrollEvent > gestureGapMs || now < m_lastScrollEvent || (m_scrollDelta < 0) != (amount < 0))
        m_scrollDelta = 0;
    m_lastScrollEvent = now;
    m_scrollDelta += precise ? amount : amount * mode.lineMultiplier;

    if (std::abs(m_scrollDelta) < mode.trigger || now - m_lastSwipe < mode.spacingMs)
        return;
    const double accumulated = m_scrollDelta;
    m_scrollDelta = 0;
    m_lastSwipe = now;
    if (dial) {
        notify(onDial, accumulated > 0 ? 1 : -1);
    } else {
        const int distance = int(std::clamp(std::abs(accumulated), swipeShortest, swipeLongest));
        notify(onScroll, pixel.x(), pixel.y(), accumulated < 0 ? -distance : distance);
    }
}

bool ViewportImageView::dialKey(const QKeyEvent &event)
{
    constexpr Qt::KeyboardModifiers held =
        Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    const int key = event.key();
    if (m_pressed || !onDial || (event.modifiers() & held) || (key != Qt::Key_Up && key != Qt::Key_Down))
        return false;
    notify(onDial, key == Qt::Key_Up ? -1 : 1);
    return true;
}

void ViewportImageView::keyPressEvent(QKeyEvent *event)
{
    if (dialKey(*event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
