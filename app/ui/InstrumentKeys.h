#pragma once

#include <QObject>

#include <functional>

class QKeyEvent;
class QWidget;

// Decides which key presses belong to the instrument: those made while the
// main window is the active one and nothing that types or navigates has the
// keyboard (a text field, a list, an open menu, the device list, a dialog).
// The keys then reach the instrument whatever else in the window was used
// last (a button, the strip), without a click on the picture first.
class InstrumentKeys : public QObject
{
    Q_OBJECT

public:
    // Watches every key press of the application for `window`.
    explicit InstrumentKeys(QWidget *window);
    ~InstrumentKeys() override;

    // A key press now, with this window active and this focus: true when
    // it goes to the instrument.
    static bool routed(const QWidget *window, const QWidget *activeWindow, const QWidget *focus,
                       bool modalOrPopupOpen);
    // Whether a widget (or one of its ancestors) uses key presses itself.
    // A widget marks itself so with the property "takesKeyboard".
    static bool takesKeyboard(const QWidget *widget);
    // The current state of the application.
    bool routedNow() const;

    // A routed key press; true when it was used (it then goes nowhere else).
    std::function<bool(const QKeyEvent &)> onKey;
    // Whether a key is one of the window's shortcuts for the instrument:
    // those go to whatever has the keyboard while the keys are not routed.
    std::function<bool(const QKeyEvent &)> isInstrumentShortcut;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
};
