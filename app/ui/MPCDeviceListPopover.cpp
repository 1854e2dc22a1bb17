#include "MPCDeviceListPopover.h"

#include "SymbolIcons.h"
#include "WindowColors.h"
#include "WindowFonts.h"
#include "core/SL.h"

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>

namespace {

void colourText(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

// A label that draws its one line elided in the middle within its width.
class MiddleElidedLabel : public QLabel
{
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }
    QSize sizeHint() const override { return QSize(0, QLabel::sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideMiddle, width()));
    }
};

// The row's title: a borderless button, its text elided at the tail.
class TitleButton : public QPushButton
{
public:
    using QPushButton::QPushButton;
    QSize minimumSizeHint() const override { return QSize(0, QPushButton::minimumSizeHint().height()); }
    QSize sizeHint() const override { return QSize(0, fontMetrics().height() + 2); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QColor colour = WindowColors::pale();
        if (!isEnabled())
            colour = WindowColors::withAlpha(colour, 0.45);
        painter.setPen(colour);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, width()));
    }
};

// The row's rounded panel.
class RowFrame : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);
        painter.fillPath(shape, WindowColors::white(0.17));
        painter.strokePath(shape, QPen(WindowColors::white(0.29), 0.5));
    }
};

} // namespace

QColor MPCDeviceListPopover::systemGreen() { return QColor(48, 209, 88); }
QColor MPCDeviceListPopover::systemOrange() { return QColor(255, 159, 10); }
QColor MPCDeviceListPopover::secondaryLabel() { return QColor(235, 235, 245, 153); }

MPCDeviceListPopover::MPCDeviceListPopover(QWidget *parent) : QWidget(parent)
{
    hide();
    setFixedSize(popoverSize);
    // While it is open, its list has the keyboard, not the instrument.
    setProperty("takesKeyboard", true);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(18, 18, 18, 16);
    stack->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(this);
    m_title->setFont(WindowFonts::system(18, QFont::DemiBold));
    colourText(m_title, WindowColors::pale());
    m_rescan = new QToolButton(this);
    m_rescan->setIcon(SymbolIcons::icon(QStringLiteral("arrow.clockwise"), WindowColors::pale(), 16));
    m_rescan->setAutoRaise(true);
    connect(m_rescan, &QToolButton::clicked, this, [this] {
        if (onRescan)
            onRescan();
    });
    header->addWidget(m_title);
    header->addStretch(1);
    header->addWidget(m_rescan);
    stack->addLayout(header);

    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    m_status->setFont(WindowFonts::system(11));
    colourText(m_status, secondaryLabel());
    m_status->setMaximumHeight(m_status->fontMetrics().lineSpacing() * 3);
    stack->addWidget(m_status);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFixedHeight(300);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_list = new QWidget;
    m_list->setAutoFillBackground(false);
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(0, 0, 8, 0);
    m_rows->setSpacing(5);
    m_rows->setAlignment(Qt::AlignTop);
    m_scroll->setWidget(m_list);
    // The list shows the popup's own background (setWidget turns filling on).
    m_list->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    stack->addWidget(m_scroll);

    m_add = new QPushButton(this);
    connect(m_add, &QPushButton::clicked, this, [this] {
        if (onAdd)
            onAdd();
    });
    stack->addWidget(m_add, 0, Qt::AlignLeft);
    stack->addStretch(1);
    retranslate();
}

void MPCDeviceListPopover::retranslate()
{
    m_title->setText(SL::tr("MPC в сети"));
    m_rescan->setToolTip(SL::tr("Обновить список MPC"));
    m_rescan->setAccessibleName(SL::tr("Обновить список MPC"));
    m_add->setText(SL::tr("Другой MPC…"));
    rebuild();
}

void MPCDeviceListPopover::setContent(const MPCDeviceListContent &content)
{
    if (content == m_content && m_rows->count() > 0)
        return;
    m_content = content;
    rebuild();
}

QLabel *MPCDeviceListPopover::heading(const QString &text)
{
    auto *label = new QLabel(text, m_list);
    label->setFont(WindowFonts::system(11, QFont::DemiBold));
    colourText(label, secondaryLabel());
    label->setFixedHeight(26);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QWidget *MPCDeviceListPopover::row(const MPCDeviceListRow &entry)
{
    auto *frame = new RowFrame(m_list);
    auto *line = new QHBoxLayout(frame);
    line->setContentsMargins(9, 9, 9, 9);
    line->setSpacing(10);

    auto *icon = new QLabel(frame);
    icon->setFixedWidth(22);
    icon->setPixmap(SymbolIcons::pixmap(entry.symbol, entry.colour, 20, devicePixelRatioF()));
    line->addWidget(icon);

    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    auto *title = new TitleButton(entry.name, frame);
    title->setFlat(true);
    title->setFont(WindowFonts::system(14, QFont::DemiBold));
    title->setEnabled(!m_content.busy);
    title->setAccessibleName(entry.name + QStringLiteral(", ") + entry.detail);
    title->setCursor(Qt::PointingHandCursor);
    const QString chosen = (entry.saved ? QStringLiteral("saved:") : QStringLiteral("found:")) + entry.id;
    connect(title, &QPushButton::clicked, this, [this, chosen] {
        if (onChoose)
            onChoose(chosen);
    });
    auto *detail = new MiddleElidedLabel(entry.detail, frame);
    detail->setFont(WindowFonts::system(10));
    colourText(detail, secondaryLabel());
    texts->addWidget(title);
    texts->addWidget(detail);
    line->addLayout(texts, 1);

    if (entry.saved) {
        auto *info = new QToolButton(frame);
        info->setAutoRaise(true);
        info->setIcon(SymbolIcons::icon(QStringLiteral("info.circle"), secondaryLabel(), 16));
        info->setAccessibleName(SL::tr("Настройки ") + entry.name);
        info->setToolTip(info->accessibleName());
        info->setEnabled(!m_content.busy);
        const QString id = entry.id;
        connect(info, &QToolButton::clicked, this, [this, id] {
            if (onInfo)
                onInfo(id);
        });
        line->addWidget(info);
    }
    return frame;
}

void MPCDeviceListPopover::rebuild()
{
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    m_status->setText(m_content.status);
    if (!m_content.saved.isEmpty()) {
        m_rows->addWidget(heading(SL::tr("Мои MPC")));
        for (const MPCDeviceListRow &entry : m_content.saved)
            m_rows->addWidget(row(entry));
    }
    m_rows->addWidget(heading(SL::tr("Другие MPC")));
    if (m_content.found.isEmpty()) {
        auto *placeholder = new QLabel(SL::tr("Доступные MPC появятся здесь"), m_list);
        placeholder->setFont(WindowFonts::system(12));
        colourText(placeholder, secondaryLabel());
        m_rows->addWidget(placeholder);
    }
    for (const MPCDeviceListRow &entry : m_content.found)
        m_rows->addWidget(row(entry));
}

void MPCDeviceListPopover::showBelow(QWidget *anchor)
{
    // Drawn inside the anchor's window, above everything else in it.
    QWidget *window = anchor->window();
    if (parentWidget() != window)
        setParent(window);
    m_anchor = anchor;
    placeBelowAnchor();
    show();
    raise();
    setFocus();
    qApp->installEventFilter(this);
}

void MPCDeviceListPopover::placeBelowAnchor()
{
    QWidget *window = parentWidget();
    if (!m_anchor || !window)
        return;
    QPoint at = m_anchor->mapTo(window, QPoint(m_anchor->width() / 2 - width() / 2, m_anchor->height() + 4));
    at.setX(std::clamp(at.x(), 4, std::max(4, window->width() - width() - 4)));
    at.setY(std::clamp(at.y(), 0, std::max(0, window->height() - height())));
    move(at);
}

bool MPCDeviceListPopover::eventFilter(QObject *watched, QEvent *event)
{
    if (!isVisible())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        // Transient: a press anywhere else closes it, except on its own
        // button, whose click closes it (hiding here would let that click
        // open it again).
        const QPoint global = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
        const bool onAnchor = m_anchor && m_anchor->isVisible()
                              && m_anchor->rect().contains(m_anchor->mapFromGlobal(global));
        if (!rect().contains(mapFromGlobal(global)) && !onAnchor)
            hide();
        break;
    }
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            hide();
            return true;
        }
        break;
    case QEvent::WindowDeactivate:
        // Another window (or application) took the user's attention; a
        // dialog opened from a row is ours, and the row has closed the list already.
        if (watched == parentWidget())
            hide();
        break;
    case QEvent::Resize:
    case QEvent::Move:
        // The window's layout moves the button after the window's own
        // resize has been seen here: placed once everything has moved.
        if (watched == parentWidget() || watched == m_anchor)
            QMetaObject::invokeMethod(this, &MPCDeviceListPopover::placeBelowAnchor, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void MPCDeviceListPopover::hideEvent(QHideEvent *event)
{
    qApp->removeEventFilter(this);
    QWidget::hideEvent(event);
}

void MPCDeviceListPopover::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), WindowColors::white(0.11));
    painter.setPen(QPen(WindowColors::white(0.29), 1));
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}
