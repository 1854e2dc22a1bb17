#include "InstrumentMenu.h"

#include "MPCRemoteButton.h"
#include "RemoteStrip.h"
#include "core/SL.h"

#include <QAction>
#include <QEvent>
#include <QMenu>

namespace {

// A strip key's item: its name in the menu, its shortcut, and whether a lamp
// (the item's check mark) mirrors the instrument's. No control: SHIFT.
struct Entry
{
    std::optional<MPCControl> control;
    const char *text;
    QKeySequence key;
    bool lamp;
    bool separatorBefore = false;
};

const Entry entries[] = {
    {MPCControl::play, SL::noop("Играть (PLAY)"), {}, true},
    {MPCControl::stop, SL::noop("Остановить (STOP)"), {}, true},
    {MPCControl::playStart, SL::noop("Играть с начала (PLAY START)"), QKeySequence(Qt::SHIFT | Qt::Key_Space), true},
    {MPCControl::record, SL::noop("Запись (REC)"), QKeySequence(Qt::Key_R), true},
    {MPCControl::overdub, SL::noop("Запись с наложением (OVER DUB)"), QKeySequence(Qt::Key_O), true},
    {MPCControl::tempo, SL::noop("Темп нажатиями (TAP TEMPO)"), QKeySequence(Qt::Key_T), true},
    {MPCControl::locate, SL::noop("Переход (LOCATE)"), QKeySequence(Qt::Key_L), false, true},
    {MPCControl::backward, SL::noop("Перемотка назад (START)"), QKeySequence(Qt::Key_Home), false},
    {MPCControl::forward, SL::noop("Перемотка вперёд (END)"), QKeySequence(Qt::Key_End), false},
    {MPCControl::previous, SL::noop("Шаг назад (EVENT ◂)"), QKeySequence(Qt::Key_Comma), false},
    {MPCControl::next, SL::noop("Шаг вперёд (EVENT ▸)"), QKeySequence(Qt::Key_Period), false},
    {MPCControl::menu, SL::noop("Меню (MENU)"), {}, false, true},
    {MPCControl::sounds, SL::noop("Инструменты (SOUNDS)"), {}, false},
    {MPCControl::main, SL::noop("Главный экран (MAIN)"), {}, false},
    {MPCControl::undo, SL::noop("Отменить (UNDO)"), {}, false},
    {MPCControl::wheelUp, SL::noop("Колесо данных: больше (DATA +)"), {}, false},
    {MPCControl::wheelDown, SL::noop("Колесо данных: меньше (DATA −)"), {}, false},
    {std::nullopt, SL::noop("SHIFT: удерживать или отпустить"), {}, true, true},
};

} // namespace

InstrumentMenu::InstrumentMenu(QMenu &menu, RemoteStrip &strip, QObject *parent)
    : QObject(parent), m_menu(menu), m_strip(strip)
{
    m_playOrStopText = SL::noop("Играть или остановить");
    m_playOrStop = m_menu.addAction(QString());
    m_playOrStop->setShortcut(QKeySequence(Qt::Key_Space));
    connect(m_playOrStop, &QAction::triggered, this, [this] {
        if (onPlayOrStop)
            onPlayOrStop();
    });
    m_menu.addSeparator();
    for (const Entry &entry : entries) {
        if (entry.separatorBefore)
            m_menu.addSeparator();
        MPCRemoteButton *button = entry.control ? strip.button(*entry.control) : strip.shiftButton();
        QAction *action = mirror(button, entry.lamp);
        if (!entry.key.isEmpty())
            action->setShortcut(entry.key);
        m_items.append({action, button, entry.text});
        if (entry.control)
            m_actions.append({*entry.control, action});
        else
            m_shift = action;
    }
    // Space is usable while PLAY and STOP are.
    for (MPCControl control : {MPCControl::play, MPCControl::stop})
        strip.button(control)->installEventFilter(this);
    follow();
    retranslate();
}

QAction *InstrumentMenu::mirror(MPCRemoteButton *button, bool lamp)
{
    QAction *action = m_menu.addAction(QString());
    action->setCheckable(lamp);
    action->setChecked(lamp && button->lampOn());
    action->setEnabled(button->isEnabled());
    if (lamp)
        connect(button, &MPCRemoteButton::lampChanged, action, &QAction::setChecked);
    button->installEventFilter(this);
    // As a click on the key: a key that is not usable does nothing. The lamp,
    // not the menu, decides the check mark.
    connect(action, &QAction::triggered, button, [action, button, lamp] {
        action->setChecked(lamp && button->lampOn());
        button->click();
    });
    return action;
}

void InstrumentMenu::follow()
{
    for (const auto &[action, button, text] : std::as_const(m_items))
        action->setEnabled(button->isEnabled());
    m_playOrStop->setEnabled(m_strip.button(MPCControl::play)->isEnabled()
                             && m_strip.button(MPCControl::stop)->isEnabled());
}

bool InstrumentMenu::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::EnabledChange)
        follow();
    return QObject::eventFilter(watched, event);
}

QAction *InstrumentMenu::action(MPCControl control) const
{
    for (const auto &[key, action] : m_actions)
        if (key == control)
            return action;
    return nullptr;
}

QList<QKeySequence> InstrumentMenu::shortcuts() const
{
    QList<QKeySequence> keys;
    for (const QAction *action : m_menu.actions())
        if (!action->shortcut().isEmpty())
            keys.append(action->shortcut());
    return keys;
}

void InstrumentMenu::retranslate()
{
    m_menu.setTitle(QStringLiteral("MPC"));
    m_playOrStop->setText(SL::tr(QString::fromUtf8(m_playOrStopText)));
    for (const auto &[action, button, text] : std::as_const(m_items))
        action->setText(SL::tr(QString::fromUtf8(text)));
}
