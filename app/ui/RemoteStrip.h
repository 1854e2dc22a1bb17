#pragma once

#include "instrument/MPCControl.h"

#include <QHash>
#include <QWidget>

#include <functional>

class MPCRemoteButton;
class MPCTransportLCD;

// The strip below the picture: the instrument's hardware keys in four banks
// with the transport display between them. Layout and look only; what a key
// does and when it is usable is decided by its owner.
class RemoteStrip : public QWidget
{
    Q_OBJECT

public:
    static constexpr int stripHeight = 100;

    explicit RemoteStrip(QWidget *parent = nullptr);

    // A key of the strip was clicked (SHIFT has its own callback).
    std::function<void(MPCControl)> onControl;
    std::function<void()> onShift;

    // The 17 keys that send a control, SHIFT not among them.
    const QHash<MPCControl, MPCRemoteButton *> &controlButtons() const { return m_buttons; }
    MPCRemoteButton *button(MPCControl control) const { return m_buttons.value(control); }
    MPCRemoteButton *shiftButton() const { return m_shift; }
    MPCTransportLCD *transportLCD() const { return m_lcd; }

    // Tooltips in the current interface language.
    void retranslate();

    // The lamp colours.
    static QColor red();
    static QColor green();
    static QColor white();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    MPCRemoteButton *key(const QString &title, std::optional<MPCControl> control, double width, const QString &glyph,
                         const QString &smallLabel, const QColor &lamp);

    QHash<MPCControl, MPCRemoteButton *> m_buttons;
    MPCRemoteButton *m_shift = nullptr;
    MPCTransportLCD *m_lcd = nullptr;
};
