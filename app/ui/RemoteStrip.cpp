#include "RemoteStrip.h"

#include "MPCRemoteButton.h"
#include "WindowColors.h"
#include "core/PlatformTexts.h"
#include "core/SL.h"
#include "ui/MPCTransportLCD.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <initializer_list>

namespace {

// The tooltip of each key, by its title; passed through SL::tr when shown.
struct Help
{
    const char *title;
    const char *text;
};
const Help helpTexts[] = {
    {"SHIFT", SL::noop("Первый клик удерживает SHIFT на MPC, второй отпускает")},
    {"MENU", SL::noop("Меню. Shift + MENU открывает Browser.")},
    {"SOUNDS", SL::noop("Инструменты и избранное.")},
    {"MAIN", SL::noop("Главный экран Key 61.")},
    {"Previous", SL::noop("Шаг назад. Shift — предыдущее событие.")},
    {"Next", SL::noop("Шаг вперёд. Shift — следующее событие.")},
    {"LOCATE", SL::noop("Аппаратная команда Locate.")},
    {"Rewind", SL::noop("Перемотка назад. Shift — к началу.")},
    {"Fast Forward", SL::noop("Перемотка вперёд. Shift — в конец.")},
    {"REC", SL::noop("Включить запись на MPC.")},
    {"OVER DUB", SL::noop("Включить запись с наложением.")},
    {"STOP", SL::noop("Остановить. Shift + STOP — возврат к началу петли.")},
    {"PLAY", SL::noop("Играть с текущей позиции.")},
    {"PLAY START", SL::noop("Играть с начала.")},
    {"TAP TEMPO", SL::noop("Задать темп нажатиями. Подсветка показывает пульс MPC.")},
    {"UNDO", SL::noop("Отменить. Shift + UNDO — повторить.")},
    {"DATA +", PlatformTexts::dataWheelUpHelp},
    {"DATA −", SL::noop("Колесо данных: уменьшить выбранное значение.")},
};

QBoxLayout *row(std::initializer_list<QWidget *> items)
{
    auto *layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    for (QWidget *item : items)
        layout->addWidget(item, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    return layout;
}

// Two rows of keys, left-aligned.
QBoxLayout *bank(QBoxLayout *top, QBoxLayout *bottom)
{
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addLayout(top);
    layout->addLayout(bottom);
    return layout;
}

} // namespace

QColor RemoteStrip::red() { return QColor::fromRgbF(1.0f, 0.24f, 0.29f); }
QColor RemoteStrip::green() { return QColor::fromRgbF(0.46f, 1.0f, 0.29f); }
QColor RemoteStrip::white() { return WindowColors::white(0.98); }

RemoteStrip::RemoteStrip(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(stripHeight);
    setAttribute(Qt::WA_OpaquePaintEvent, false);

    m_shift = key(QStringLiteral("SHIFT"), std::nullopt, 72, {}, {}, red());
    auto *menu = key(QStringLiteral("MENU"), MPCControl::menu, 72, {}, QStringLiteral("BROWSE"), white());
    auto *sounds = key(QStringLiteral("SOUNDS"), MPCControl::sounds, 72, {}, QStringLiteral("FAVORITES"), white());
    auto *main = key(QStringLiteral("MAIN"), MPCControl::main, 72, {}, QStringLiteral("TRACK"), white());
    auto *previous = key(QStringLiteral("Previous"), MPCControl::previous, 76, QStringLiteral("‹"),
                         QStringLiteral("EVENT ◂"), white());
    auto *next = key(QStringLiteral("Next"), MPCControl::next, 76, QStringLiteral("›"), QStringLiteral("EVENT ▸"),
                     white());
    auto *locate = key(QStringLiteral("LOCATE"), MPCControl::locate, 76, {}, {}, white());
    auto *rewind = key(QStringLiteral("Rewind"), MPCControl::backward, 76, QStringLiteral("«"), QStringLiteral("START"),
                       white());
    auto *forward = key(QStringLiteral("Fast Forward"), MPCControl::forward, 76, QStringLiteral("»"),
                        QStringLiteral("END"), white());
    auto *record = key(QStringLiteral("REC"), MPCControl::record, 76, QStringLiteral("●"), QStringLiteral("REC"), red());
    auto *overdub = key(QStringLiteral("OVER DUB"), MPCControl::overdub, 76, QStringLiteral("⊕"),
                        QStringLiteral("OVER DUB"), red());
    auto *stop = key(QStringLiteral("STOP"), MPCControl::stop, 76, QStringLiteral("■"), QStringLiteral("STOP"), white());
    auto *play = key(QStringLiteral("PLAY"), MPCControl::play, 76, QStringLiteral("▶"), QStringLiteral("PLAY"), green());
    auto *playStart = key(QStringLiteral("PLAY START"), MPCControl::playStart, 76, QStringLiteral("▶▏"),
                          QStringLiteral("PLAY START"), green());
    auto *tempo = key(QStringLiteral("TAP TEMPO"), MPCControl::tempo, 78, {}, {}, red());
    auto *undo = key(QStringLiteral("UNDO"), MPCControl::undo, 78, {}, QStringLiteral("REDO"), white());
    auto *dataUp = key(QStringLiteral("DATA +"), MPCControl::wheelUp, 48, QStringLiteral("+"), QStringLiteral("DATA"),
                       white());
    auto *dataDown = key(QStringLiteral("DATA −"), MPCControl::wheelDown, 48, QStringLiteral("−"),
                         QStringLiteral("DATA"), white());

    m_lcd = new MPCTransportLCD(this);

    auto *stack = new QHBoxLayout;
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    stack->addLayout(bank(row({tempo}), row({undo})), 0);
    stack->addLayout(bank(row({m_shift, menu}), row({sounds, main})), 0);
    stack->addLayout(bank(row({dataUp}), row({dataDown})), 0);
    // Equal flexible space on both sides keeps the display centred between
    // the left banks and the transport bank.
    stack->addStretch(1);
    stack->addWidget(m_lcd, 0, Qt::AlignVCenter);
    stack->addStretch(1);
    stack->addLayout(bank(row({previous, next, locate, rewind, forward}), row({record, overdub, stop, play, playStart})),
                     0);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(11, 0, 11, 0);
    outer->addStretch(1);
    outer->addLayout(stack);
    outer->addStretch(1);

    if (m_shift)
        connect(m_shift, &QAbstractButton::clicked, this, [this] {
            if (onShift)
                onShift();
        });
    retranslate();
}

MPCRemoteButton *RemoteStrip::key(const QString &title, std::optional<MPCControl> control, double width,
                                  const QString &glyph, const QString &smallLabel, const QColor &lamp)
{
    auto *button = new MPCRemoteButton(title, this);
    button->setAccessibleName(title);
    button->setSlotWidth(width);
    button->setKeyGlyph(glyph);
    button->setSmallLabel(smallLabel);
    button->setLampColor(lamp);
    button->setEnabled(false);
    button->setFocusPolicy(Qt::NoFocus);
    if (control) {
        m_buttons.insert(*control, button);
        const MPCControl sent = *control;
        connect(button, &QAbstractButton::clicked, this, [this, sent] {
            if (onControl)
                onControl(sent);
        });
    }
    return button;
}

void RemoteStrip::retranslate()
{
    const auto apply = [](MPCRemoteButton *button) {
        for (const Help &help : helpTexts)
            if (button->text() == QString::fromUtf8(help.title))
                button->setToolTip(SL::tr(QString::fromUtf8(help.text)));
    };
    apply(m_shift);
    for (MPCRemoteButton *button : std::as_const(m_buttons))
        apply(button);
}

void RemoteStrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(area, 10, 10);
    painter.fillPath(shape, WindowColors::white(0.095));
    painter.strokePath(shape, QPen(WindowColors::white(0.29), 1));
}
