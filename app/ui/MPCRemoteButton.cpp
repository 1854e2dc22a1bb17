#include "MPCRemoteButton.h"

#include "WindowColors.h"
#include "WindowFonts.h"

#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
constexpr double glowAlpha = 0.82;
constexpr double glowRadius = 7;

// One box-blur pass along a line of `count` samples `stride` apart, reading
// zero beyond both ends (the glow fades out instead of piling up at edges).
void boxBlurLine(float *line, int count, int stride, int radius, std::vector<float> &scratch)
{
    scratch.resize(size_t(count));
    for (int i = 0; i < count; ++i)
        scratch[size_t(i)] = line[i * stride];
    const float scale = 1.0f / float(2 * radius + 1);
    float sum = 0;
    for (int i = 0; i < std::min(radius, count); ++i)
        sum += scratch[size_t(i)];
    for (int i = 0; i < count; ++i) {
        if (i + radius < count)
            sum += scratch[size_t(i + radius)];
        if (i - radius - 1 >= 0)
            sum -= scratch[size_t(i - radius - 1)];
        line[i * stride] = sum * scale;
    }
}

// The caption's halo: its coverage blurred like a shadow of the given radius
// (a Gaussian of standard deviation radius / 2, approximated by three box
// passes each way) and tinted with the colour. Covers the whole widget.
QImage glowImage(const QSize &size, qreal ratio, const QFont &font, const QRectF &box, const QString &text,
                 const QColor &colour, double radius)
{
    const QSize pixels = (QSizeF(size) * ratio).toSize();
    QImage coverage(pixels, QImage::Format_ARGB32_Premultiplied);
    coverage.setDevicePixelRatio(ratio);
    coverage.fill(Qt::transparent);
    {
        QPainter painter(&coverage);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text);
    }

    const int width = pixels.width();
    const int height = pixels.height();
    std::vector<float> alpha(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(coverage.constScanLine(y));
        for (int x = 0; x < width; ++x)
            alpha[size_t(y) * size_t(width) + size_t(x)] = float(qAlpha(row[x])) / 255.0f;
    }

    // Three passes of width w have variance 3 (w^2 - 1) / 12.
    const double sigma = radius / 2 * ratio;
    const int boxRadius = std::max(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    std::vector<float> scratch;
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < height; ++y)
            boxBlurLine(alpha.data() + size_t(y) * size_t(width), width, 1, boxRadius, scratch);
        for (int x = 0; x < width; ++x)
            boxBlurLine(alpha.data() + x, height, width, boxRadius, scratch);
    }

    QImage glow(pixels, QImage::Format_ARGB32_Premultiplied);
    glow.setDevicePixelRatio(ratio);
    const float red = float(colour.redF()), green = float(colour.greenF()), blue = float(colour.blueF());
    const float opacity = float(colour.alphaF());
    for (int y = 0; y < height; ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(glow.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float a = std::clamp(alpha[size_t(y) * size_t(width) + size_t(x)] * opacity, 0.0f, 1.0f);
            row[x] = qRgba(int(std::lround(red * a * 255)), int(std::lround(green * a * 255)),
                           int(std::lround(blue * a * 255)), int(std::lround(a * 255)));
        }
    }
    return glow;
}

// A line of text of the font, centred horizontally in `width`, with its
// vertical centre at `centreY`.
QRectF lineBox(const QFont &font, double width, double centreY)
{
    const double lineHeight = QFontMetricsF(font).height();
    return QRectF(0, centreY - lineHeight / 2, width, lineHeight);
}
}

MPCRemoteButton::MPCRemoteButton(const QString &title, QWidget *parent) : HardwareButton(title, parent) {}

void MPCRemoteButton::setSmallLabel(const QString &label)
{
    if (label == small)
        return;
    small = label;
    update();
}

void MPCRemoteButton::setKeyGlyph(const QString &keyGlyph)
{
    if (keyGlyph == glyph)
        return;
    glyph = keyGlyph;
    update();
}

void MPCRemoteButton::setSlotWidth(double width)
{
    if (width == slot)
        return;
    slot = width;
    updateGeometry();
}

void MPCRemoteButton::setLampColor(const QColor &colour)
{
    if (colour == lamp)
        return;
    lamp = colour;
    update();
}

void MPCRemoteButton::setLampOn(bool on)
{
    if (on == lit)
        return;
    lit = on;
    update();
    emit lampChanged(on);
}

QColor MPCRemoteButton::captionColor() const
{
    if (!isEnabled())
        return WindowColors::withAlpha(WindowColors::muted(), 0.3);
    return WindowColors::withAlpha(lamp, lit ? 1.0 : 0.6);
}

QSize MPCRemoteButton::sizeHint() const { return QSize(int(std::ceil(slot)), fixedHeight); }

void MPCRemoteButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    const bool glowing = lit && isEnabled();

    QPainterPath well;
    well.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.fillPath(well, WindowColors::white(0.045));

    // Pressing lifts the face by a point, the way the instrument's keys
    // answer a press with light rather than travel.
    const bool pressed = isDown();
    QRectF faceRect = bounds.adjusted(2, 2, -2, -2);
    if (pressed)
        faceRect.translate(0, -1);
    QPainterPath face;
    face.addRoundedRect(faceRect, 4, 4);
    QLinearGradient fill(faceRect.topLeft(), faceRect.bottomLeft());
    fill.setColorAt(0, WindowColors::white(pressed ? 0.13 : 0.234));
    fill.setColorAt(1, WindowColors::white(0.116));
    painter.fillPath(face, fill);
    const QColor rim = glowing ? WindowColors::withAlpha(lamp, 0.52) : WindowColors::white(0.32, 0.7);
    painter.strokePath(face, QPen(rim, 0.8));

    const QColor caption = captionColor();
    const QFont captionFont = glyph.isEmpty() ? WindowFonts::system(11, QFont::DemiBold)
                                              : WindowFonts::system(16, QFont::DemiBold);
    const QString captionText = glyph.isEmpty() ? text() : glyph;
    const double captionCentre = small.isEmpty() ? bounds.height() / 2 : 19;
    const QRectF captionBox = lineBox(captionFont, bounds.width(), captionCentre);
    if (glowing)
        painter.drawImage(QPointF(0, 0), glowImage(size(), devicePixelRatioF(), captionFont, captionBox, captionText,
                                                   WindowColors::withAlpha(caption, glowAlpha), glowRadius));
    painter.setFont(captionFont);
    painter.setPen(caption);
    painter.drawText(captionBox, Qt::AlignCenter | Qt::TextSingleLine, captionText);

    if (!small.isEmpty()) {
        const QFont smallFont = WindowFonts::system(8, QFont::DemiBold);
        painter.setFont(smallFont);
        painter.setPen(isEnabled() ? WindowColors::muted() : WindowColors::withAlpha(WindowColors::muted(), 0.45));
        painter.drawText(lineBox(smallFont, bounds.width(), 7.6), Qt::AlignCenter | Qt::TextSingleLine, small);
    }
}
