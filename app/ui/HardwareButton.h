#pragma once

#include <QPushButton>

// A push button drawn like the instrument's own keys: a dark rounded body
// with a thin rim and a centred semibold title. Used for the window's buttons
// and, through MPCRemoteButton, for the keys of the remote control strip.
class HardwareButton : public QPushButton
{
    Q_OBJECT
    Q_PROPERTY(bool accent READ accent WRITE setAccent)

public:
    static constexpr int fixedHeight = 34;

    explicit HardwareButton(const QString &title = {}, QWidget *parent = nullptr);

    // Warm rim and title, for the window's record button.
    bool accent() const { return accentOn; }
    void setAccent(bool accent);

    // The title's width plus 30, at least 92, by the fixed height.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool accentOn = false;
};
