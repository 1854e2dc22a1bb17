#include "MPCTransportLCD.h"

#include "MPCDotMatrix.h"
#include "core/SL.h"
#include "ui/WindowColors.h"
#include "ui/WindowFonts.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>

namespace {

QColor rgb(double red, double green, double blue, double alpha = 1.0)
{
    return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha));
}

// Screen readers meet the display as one static text, its name the whole
// readout; the labels inside are not separate elements.
class LCDAccessible : public QAccessibleWidget
{
public:
    explicit LCDAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
};

QAccessibleInterface *accessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String(MPCTransportLCD::staticMetaObject.className()) && object->isWidgetType())
        return new LCDAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

// printf's forms, so the figures read the same in every interface language.
QString printed(const char *format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return QString::fromLatin1(text);
}

QString tempoText(double tempo)
{
    return printed(std::round(tempo) == tempo ? "%.0f" : "%.1f", tempo);
}

QLabel *makeLabel(QWidget *parent, double fontSize, Qt::Alignment alignment)
{
    auto *label = new QLabel(parent);
    label->setFont(WindowFonts::monospaced(fontSize, QFont::DemiBold));
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    // No background of its own: the glass shows through.
    label->setAutoFillBackground(false);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, MPCTransportLCD::inkColor());
    label->setPalette(palette);
    return label;
}

} // namespace

MPCTransportLCD::MPCTransportLCD(QWidget *parent) : QWidget(parent)
{
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);

    m_position = new MPCDotMatrix(this);
    m_meter = makeLabel(this, 11, Qt::AlignLeft);
    m_mode = makeLabel(this, 9.5, Qt::AlignRight);
    m_length = makeLabel(this, 11, Qt::AlignRight);
    m_loop = makeLabel(this, 11, Qt::AlignLeft);

    // Wider when the window gives room, narrower only under pressure; the
    // rows are laid out for the preferred height.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMinimumWidth(narrowestWidth);
    setMaximumWidth(widestWidth);
    resize(sizeHint());
    layoutChildren();
    refresh();
}

QColor MPCTransportLCD::inkColor()
{
    return rgb(0.12, 0.16, 0.08);
}

QSize MPCTransportLCD::sizeHint() const
{
    return {preferredWidth, preferredHeight};
}

void MPCTransportLCD::updateReadout(const std::optional<MPCTransportReadout> &readout, bool held)
{
    if (readout == m_displayed && held == m_held)
        return;
    // The readout is kept while held, to show again once data is current.
    m_displayed = readout;
    m_held = held;
    refresh();
}

void MPCTransportLCD::setTransport(const QString &text)
{
    if (text == m_transport)
        return;
    m_transport = text;
    refresh();
}

QString MPCTransportLCD::positionText() const
{
    return m_position->value();
}

QString MPCTransportLCD::modeText() const
{
    return m_mode->text();
}

QString MPCTransportLCD::meterText() const
{
    return m_meter->text();
}

QString MPCTransportLCD::loopText() const
{
    return m_loop->text();
}

QString MPCTransportLCD::lengthText() const
{
    return m_length->text();
}

void MPCTransportLCD::refresh()
{
    ++m_refreshes;
    const std::optional<MPCTransportReadout> r = m_held ? std::nullopt : m_displayed;
    const QString dash = QStringLiteral("—");

    QString position = QStringLiteral("---.--.---");
    if (r) {
        position = QString::asprintf("%03d.%02d.", r->bar, r->beat)
            + (r->tick ? QString::asprintf("%03d", *r->tick) : QStringLiteral("---"));
    }
    m_position->setValue(position);

    const QString mode = m_held ? SL::tr(QStringLiteral("Нет данных")) : m_transport;
    m_mode->setText(mode);

    const QString meter = (r && r->meter ? *r->meter : QStringLiteral("—/—")) + QStringLiteral("  ·  ")
        + (r && r->tempo ? tempoText(*r->tempo) : dash) + QStringLiteral(" BPM");
    m_meter->setText(meter);

    QString loopState = dash;
    if (r && r->loop)
        loopState = *r->loop ? QStringLiteral("ON") : QStringLiteral("OFF");
    const QString range = r && r->loopRange
        ? QStringLiteral("%1–%2").arg(r->loopRange->first).arg(r->loopRange->last)
        : dash;
    const QString loop = QStringLiteral("LOOP ") + loopState + QStringLiteral("    ") + range;
    m_loop->setText(loop);

    const QString length = QStringLiteral("BARS ") + (r && r->bars ? QString::number(*r->bars) : dash);
    m_length->setText(length);

    setToolTip(m_held
            ? SL::tr(QStringLiteral("MPC не передаёт актуальные данные секвенсора. Устаревшие показания скрыты."))
            : SL::tr(QStringLiteral(
                "Такт.доля.тик. BARS — длина секвенции. Звёздочка — последняя прочитанная длина.")));
    setAccessibleName(
        SL::tr(QStringLiteral("Такт, доля и тик {0}. {1}. {2}. {3}. {4}"), position, meter, loop, length, mode));
}

void MPCTransportLCD::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

void MPCTransportLCD::layoutChildren()
{
    // Rows are placed by their distance from the bottom edge, so a taller
    // display keeps them together at the bottom.
    const int w = width();
    const int h = height();
    const auto place = [h](QWidget *child, int x, int fromBottom, int width, int height) {
        child->setGeometry(x, h - fromBottom - height, std::max(width, 0), height);
    };
    place(m_position, 15, 38, w - 93, 34);
    place(m_mode, w - 76, 48, 61, 16);
    place(m_loop, 15, 23, w - 30, 16);
    place(m_meter, 15, 10, std::max(w - 155, 88), 17);
    place(m_length, w - 86, 10, 71, 17);
}

void MPCTransportLCD::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // Borders lie inside their rectangles, half a pixel in from the edge.
    const QRectF bounds = QRectF(rect());
    painter.setPen(QPen(WindowColors::white(0.32), 1));
    painter.setBrush(WindowColors::white(0.038));
    painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);

    const QRectF glass = bounds.adjusted(glassInset, glassInset, -glassInset, -glassInset);
    if (glass.isEmpty())
        return;
    QPainterPath glassShape;
    glassShape.addRoundedRect(glass, 2, 2);

    // Darker at the edges, brightest in the upper part, like a backlight
    // seen through the panel; the stops count from the bottom edge.
    QLinearGradient panel(glass.bottomLeft(), glass.topLeft());
    panel.setColorAt(0, rgb(0.43, 0.48, 0.30));
    panel.setColorAt(0.13, rgb(0.65, 0.69, 0.46));
    panel.setColorAt(0.72, rgb(0.72, 0.75, 0.52));
    panel.setColorAt(1, rgb(0.49, 0.54, 0.34));
    painter.setPen(Qt::NoPen);
    painter.fillPath(glassShape, panel);

    // A soft elliptical glow towards the upper left: centred at 26 % across
    // and 15 % down, reaching 72 % of the width and 80 % of the height.
    const QColor glow = rgb(0.95, 0.94, 0.65, 0.2);
    QRadialGradient illumination(QPointF(0, 0), 1);
    illumination.setColorAt(0, glow);
    illumination.setColorAt(1, WindowColors::withAlpha(glow, 0));
    QBrush illuminationBrush(illumination);
    QTransform spread;
    spread.translate(glass.left() + 0.26 * glass.width(), glass.top() + 0.15 * glass.height());
    spread.scale(0.72 * glass.width(), 0.80 * glass.height());
    illuminationBrush.setTransform(spread);
    painter.fillPath(glassShape, illuminationBrush);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(rgb(0.20, 0.26, 0.14), 1));
    painter.drawRoundedRect(glass.adjusted(0.5, 0.5, -0.5, -0.5), 1.5, 1.5);
}
