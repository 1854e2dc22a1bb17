#pragma once

#include "instrument/MPCTransportReadout.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

class MPCDotMatrix;
class QLabel;

// The small backlit display in the main window that imitates the instrument's
// LCD: the bar.beat.tick position in dot-matrix figures, the transport mode
// word and three lines of meter and tempo, loop and sequence length. A passive
// view: the controller hands it a readout and the mode word.
//
// Empty (no readout): dashes and the mode word. Showing: the readout. Held
// (connected, but the sequencer data is stale or missing): dashes and "no
// data", while the last readout stays stored for when data comes back.
class MPCTransportLCD : public QWidget
{
    Q_OBJECT

public:
    static constexpr int preferredWidth = 324;
    static constexpr int preferredHeight = 84;
    static constexpr int narrowestWidth = 224;
    static constexpr int widestWidth = 366;
    static constexpr int glassInset = 6;

    explicit MPCTransportLCD(QWidget *parent = nullptr);

    // Shows `readout`, or dashes while `held`. Named apart from
    // QWidget::update(), which only schedules a repaint. Repeating the shown
    // readout and flag does nothing.
    void updateReadout(const std::optional<MPCTransportReadout> &readout, bool held = false);
    // The mode word ("PLAY", "STOP", …) shown while not held.
    void setTransport(const QString &text);
    // Its words and tooltip again, in the current interface language.
    void retranslate() { refresh(); }

    const std::optional<MPCTransportReadout> &displayed() const { return m_displayed; }
    bool held() const { return m_held; }
    QString transport() const { return m_transport; }

    QString positionText() const;
    QString modeText() const;
    QString meterText() const;
    QString loopText() const;
    QString lengthText() const;
    // How many times the texts were rebuilt, construction included.
    int refreshCount() const { return m_refreshes; }

    QSize sizeHint() const override;

    // The labels' ink.
    static QColor inkColor();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void layoutChildren();

    MPCDotMatrix *m_position = nullptr;
    QLabel *m_meter = nullptr;
    QLabel *m_mode = nullptr;
    QLabel *m_length = nullptr;
    QLabel *m_loop = nullptr;

    std::optional<MPCTransportReadout> m_displayed;
    bool m_held = false;
    QString m_transport = QStringLiteral("—");
    int m_refreshes = 0;
};
