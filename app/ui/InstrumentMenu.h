#pragma once

#include "instrument/MPCControl.h"

#include <QKeySequence>
#include <QList>
#include <QObject>

#include <functional>
#include <optional>
#include <tuple>

class MPCRemoteButton;
class QAction;
class QMenu;
class RemoteStrip;

// The instrument's keys as a menu, mirroring the strip: one item per key,
// enabled and checked as the key is enabled and lit, which presses the key
// as a click on it does (SHIFT keeps its latch). It carries the keyboard's
// shortcuts, from music programs' habits, and one item of its own: Space
// plays when the instrument is stopped and stops it when it plays.
class InstrumentMenu : public QObject
{
    Q_OBJECT

public:
    InstrumentMenu(QMenu &menu, RemoteStrip &strip, QObject *parent = nullptr);

    // Space: decided by the owner from the instrument's lamps.
    std::function<void()> onPlayOrStop;

    QAction *playOrStopAction() const { return m_playOrStop; }
    // The item of a strip key; SHIFT's is shiftAction().
    QAction *action(MPCControl control) const;
    QAction *shiftAction() const { return m_shift; }
    // Every shortcut of the menu's items.
    QList<QKeySequence> shortcuts() const;

    // Texts in the current interface language.
    void retranslate();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAction *mirror(MPCRemoteButton *button, bool lamp);
    void follow();

    QMenu &m_menu;
    RemoteStrip &m_strip;
    QAction *m_playOrStop = nullptr;
    QAction *m_shift = nullptr;
    QList<std::pair<MPCControl, QAction *>> m_actions;
    // Each item beside its key, and the source text it is named by.
    QList<std::tuple<QAction *, MPCRemoteButton *, const char *>> m_items;
    const char *m_playOrStopText = nullptr;
};
