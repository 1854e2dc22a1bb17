#pragma once

#include "devices/SSHConfiguration.h"
#include "stream/FramePacket.h"
#include "stream/ScreenSession.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class MainWindow;
class MPCDevicePanel;
class NetworkProbe;
class QSettings;
class RecordingFlow;
class RemoteControls;
class RestartFlow;
class TransportDisplay;
struct MPCDevice;

// The connection lifecycle of the window: a short network probe, then one
// screen session per live connection, whose callbacks become the picture,
// the state texts, the lamps and the input wiring of the viewport.
//
// The phase is not stored: it follows from the probe, the session, whether
// the stream has delivered its first record and whether the instrument's
// application is being restarted. Callbacks of a session that is no longer
// the current one change nothing.
class ConnectionController : public QObject
{
    Q_OBJECT

public:
    static constexpr int probeDeadlineMilliseconds = 3000;
    static constexpr int controlsCheckMilliseconds = 2000;
    static constexpr double metricsInterval = 0.5;

    ConnectionController(MainWindow &window, MPCDevicePanel &panel, RemoteControls &remote,
                         TransportDisplay &transport, RecordingFlow &recording, QObject *parent = nullptr);
    ~ConnectionController() override;

    void setRestartFlow(RestartFlow *restart) { m_restart = restart; }

    // How sessions and probes are made; tests stand in their own.
    std::function<std::unique_ptr<ScreenSession>(const SSHConfiguration &)> makeSession;
    std::function<std::unique_ptr<NetworkProbe>()> makeProbe;
    // The installer's pending request is answered with a failure; nothing to
    // do while no handoff is pending.
    std::function<void(const QString &message)> failManagerHandoff;
    // The first picture of the imported instrument arrived; nothing to do
    // while no handoff is pending.
    std::function<void(const std::optional<QUuid> &sessionDevice)> handoffConnected;

    // Where a chosen instrument's address is kept for the next launch: the
    // store the application was given (its own settings when none).
    QSettings *settings = nullptr;

    // Connection parameters, from the stored settings.
    QString host;
    int port = 22;
    int fps = 10;
    bool showTouches = true;

    bool hasSession() const { return bool(m_session); }
    bool hasProbe() const { return bool(m_probe); }
    ScreenSession *session() const { return m_session.get(); }
    const std::optional<QImage> &latest() const { return m_latest; }
    const std::optional<QByteArray> &latestPNG() const { return m_latestPNG; }
    quint64 lastTick() const { return m_lastTick; }
    double lastReceipt() const { return m_lastReceipt; }

    void requestNetworkAndConnect();
    // Throws ScreenError with a message for the user.
    SSHConfiguration connectionConfiguration() const;
    void openConnection();
    void switchDevice(const MPCDevice &device);
    void disconnectDevice();
    void closeDeviceConnection(const std::optional<QUuid> &keep);
    // Settings the agent depends on changed: a live or pending connection
    // closes as the window shows a closed one (strip, lamps, transport
    // display, the list's row) and the same instrument is connected anew.
    // Nothing happens without one.
    void reconnect();
    // The connect button.
    void toggleConnection();
    // The panel's choice of an instrument.
    void panelConnect(const MPCDevice &device);
    void updateDeviceButton();
    // Ends a held touch in the viewport and disconnects its input.
    void releaseHeldTouch();
    void disconnectViewport();
    void cancelProbe();
    // Stops and drops the session without its end being shown.
    void dropSession();
    // Forgets the picture: the viewport shows nothing.
    void forgetPicture();
    // Opens the device list unless a restart runs.
    void showDevices();

    // The device button's title for a name (none: the generic title) and its tooltip.
    static QString deviceButtonTitle(const std::optional<QString> &name);
    static QString deviceButtonToolTip(const std::optional<QString> &name);
    // "KEY 61   ·   W × H   ·   R кадр/с".
    static QString metricsText(int width, int height, double rate);
    // Records per second since the stream began.
    static double recordRate(quint64 sequence, quint64 micros, quint64 origin);

private:
    void wireSession(ScreenSession *session);
    void frame(ScreenSession *session, const FramePacket &packet, const std::optional<QImage> &picture,
               const std::optional<QByteArray> &png, double receipt);
    void ended(ScreenSession *session, const std::optional<QString> &reason);
    void probeState(NetworkProbe *probe, int state);
    void probeFinished(NetworkProbe *probe);
    void setStatus(const QString &text);
    bool restarting() const;

    MainWindow &m_window;
    MPCDevicePanel &m_panel;
    RemoteControls &m_remote;
    TransportDisplay &m_transport;
    RecordingFlow &m_recording;
    RestartFlow *m_restart = nullptr;

    std::unique_ptr<ScreenSession> m_session;
    std::unique_ptr<NetworkProbe> m_probe;
    std::optional<QImage> m_latest;
    std::optional<QByteArray> m_latestPNG;
    quint64 m_lastTick = 0;
    double m_lastReceipt = 0;
    quint64 m_tickOrigin = 0;
    double m_lastMetrics = -1e300;
};
