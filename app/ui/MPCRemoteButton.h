#pragma once

#include "HardwareButton.h"

#include <QColor>

// A key of the remote control strip: a recessed well with a raised face, a
// large glyph or title and a small caption for the key's Shift function. Its
// lamp mirrors the instrument's lamp: when lit (and the key enabled) the rim
// and the caption take the lamp's colour and the caption glows.
class MPCRemoteButton : public HardwareButton
{
    Q_OBJECT
    Q_PROPERTY(QString smallLabel READ smallLabel WRITE setSmallLabel)
    Q_PROPERTY(QString keyGlyph READ keyGlyph WRITE setKeyGlyph)
    Q_PROPERTY(double slotWidth READ slotWidth WRITE setSlotWidth)
    Q_PROPERTY(QColor lampColor READ lampColor WRITE setLampColor)
    Q_PROPERTY(bool lampOn READ lampOn WRITE setLampOn)

public:
    explicit MPCRemoteButton(const QString &title = {}, QWidget *parent = nullptr);

    // Drawn small near the top; empty for none.
    QString smallLabel() const { return small; }
    void setSmallLabel(const QString &label);

    // Drawn large instead of the title when not empty.
    QString keyGlyph() const { return glyph; }
    void setKeyGlyph(const QString &glyph);

    // The width the key asks for.
    double slotWidth() const { return slot; }
    void setSlotWidth(double width);

    QColor lampColor() const { return lamp; }
    void setLampColor(const QColor &colour);

    // Repaints only when the value changes: lamp reports repeat the same
    // state many times a second.
    bool lampOn() const { return lit; }
    void setLampOn(bool on);

    // The colour the main caption is drawn in for the current state.
    QColor captionColor() const;

    QSize sizeHint() const override;

signals:
    void lampChanged(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString small;
    QString glyph;
    double slot = 72;
    QColor lamp = QColor::fromRgbF(0.94f, 0.94f, 0.94f);
    bool lit = false;
};
