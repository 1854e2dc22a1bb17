// The window's parts below the header as the controllers use them: the
// instrument's keys, the transport display, and what the window shows, read
// back as values.
#include "MainWindow.h"

#include "InstrumentMenu.h"
#include "MPCRemoteButton.h"
#include "MPCTransportLCD.h"
#include "RemoteStrip.h"
#include "ViewportImageView.h"
#include "ViewportStatusLabel.h"

#include <QAction>
#include <QLabel>

void MainWindow::nameParts()
{
    const std::pair<QObject *, const char *> parts[] = {
        {m_state, "state"},
        {m_frame, "screen"},
        {m_image, "picture"},
        {m_empty, "placeholder"},
        {m_strip, "strip"},
        {m_detail, "metrics"},
        {m_audio, "audio"},
        {m_message, "message"},
        {m_aboutAction, "about"},
        {m_quitAction, "quit"},
        {m_snapshotAction, "snapshot"},
        {m_recordAction, "record"},
        {m_pauseAction, "pause"},
        {m_fullScreenAction, "fullScreen"},
        {m_actualSizeAction, "actualSize"},
        {m_fitAction, "fit"},
        {m_alwaysOnTopAction, "alwaysOnTop"},
        {m_autoReconnectAction, "autoReconnect"},
        {m_instrument, "instrument"},
    };
    for (const auto &[part, name] : parts)
        part->setObjectName(QLatin1String(name));
}

QList<MPCControl> MainWindow::instrumentKeys() const
{
    return m_strip->controlButtons().keys();
}

void MainWindow::setInstrumentKeysEnabled(bool enabled)
{
    for (MPCRemoteButton *button : m_strip->controlButtons())
        button->setEnabled(enabled);
}

void MainWindow::setKeyLamp(MPCControl control, bool on)
{
    if (MPCRemoteButton *button = m_strip->button(control))
        button->setLampOn(on);
}

void MainWindow::setShiftEnabled(bool enabled)
{
    m_strip->shiftButton()->setEnabled(enabled);
}

void MainWindow::setShiftLamp(bool on)
{
    m_strip->shiftButton()->setLampOn(on);
}

void MainWindow::showTransport(const std::optional<MPCTransportReadout> &readout, bool held)
{
    m_strip->transportLCD()->updateReadout(readout, held);
}

void MainWindow::setTransportMode(const QString &text)
{
    m_strip->transportLCD()->setTransport(text);
}

QString MainWindow::transportText() const
{
    const MPCTransportLCD *lcd = m_strip->transportLCD();
    return lcd->positionText() + u' ' + lcd->modeText() + u' ' + lcd->meterText();
}

QString MainWindow::stateText() const
{
    return m_state->text();
}

QString MainWindow::metricsText() const
{
    return m_detail->text();
}

std::optional<QRect> MainWindow::pictureOnScreen() const
{
    const std::optional<QRectF> picture = m_image->pictureRect();
    if (!picture)
        return std::nullopt;
    return QRect(m_image->mapToGlobal(picture->topLeft().toPoint()), picture->size().toSize());
}
