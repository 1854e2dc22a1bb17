#include "InstrumentKeys.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>

InstrumentKeys::InstrumentKeys(QWidget *window) : QObject(window), m_window(window)
{
    qApp->installEventFilter(this);
}

InstrumentKeys::~InstrumentKeys()
{
    qApp->removeEventFilter(this);
}

bool InstrumentKeys::takesKeyboard(const QWidget *widget)
{
    for (; widget; widget = widget->parentWidget()) {
        if (widget->property("takesKeyboard").toBool() && widget->isVisible())
            return true;
        if (qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QTextEdit *>(widget)
            || qobject_cast<const QPlainTextEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)
            || qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractItemView *>(widget)
            || qobject_cast<const QMenuBar *>(widget) || qobject_cast<const QMenu *>(widget))
            return true;
        if (widget->isWindow())
            break;
    }
    return false;
}

bool InstrumentKeys::routed(const QWidget *window, const QWidget *activeWindow, const QWidget *focus,
                            bool modalOrPopupOpen)
{
    if (!window || activeWindow != window || modalOrPopupOpen)
        return false;
    // Focus in another window (a dialog on its way) is not ours either.
    if (focus && focus->window() != window)
        return false;
    return !takesKeyboard(focus);
}

bool InstrumentKeys::routedNow() const
{
    const bool modalOrPopup = QApplication::activeModalWidget() || QApplication::activePopupWidget();
    return routed(m_window, QApplication::activeWindow(), QApplication::focusWidget(), modalOrPopup);
}

bool InstrumentKeys::eventFilter(QObject *watched, QEvent *event)
{
    // Asked before a shortcut fires: a text field, a list or a sheet keeps
    // the instrument's keys for itself (Space, R, Home ... as typing).
    if (event->type() == QEvent::ShortcutOverride && watched->isWidgetType() && isInstrumentShortcut
        && isInstrumentShortcut(*static_cast<QKeyEvent *>(event)) && !routedNow()) {
        event->accept();
        return true;
    }
    // A key press reaches the window system's window first and then the
    // widget with the focus; it is decided once, at the widget.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() && onKey && routedNow()) {
        if (onKey(*static_cast<QKeyEvent *>(event)))
            return true;
    }
    return QObject::eventFilter(watched, event);
}
