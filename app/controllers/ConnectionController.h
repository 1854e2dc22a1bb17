#pragma once

#include "ConnectionPhase.h"
#include "NewestRecord.h"
#include "devices/SSHConfiguration.h"
#include "instrument/MPCLamps.h"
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
class NetworkProbe;
class QSettings;
struct MPCDevice;

// The connection lifecycle of the window: a short network probe, then one
// screen session per live connection, whose records become the picture, the
// state texts and the input wiring of the viewport. It publishes its phases
// and the session's reports as signals; it knows none of the flows that
// follow them. The selected instrument is handed to it; which instrument
// is connecting or connected, and when the device list is wanted, it says
// as signals.
//
// The phase is not stored: it follows from the probe, the session and
// whether the stream has delivered its first record. Callbacks of a session
// that is no longer the current one change nothing.
class ConnectionController : public QObject
{
    Q_OBJECT

public:
    static constexpr int probeDeadlineMilliseconds = 3000;
    static constexpr int controlsCheckMilliseconds = 2000;
    static constexpr double metricsInterval = 0.5;

    explicit ConnectionController(MainWindow &window, QObject *parent = nullptr);
    ~ConnectionController() override;

    // How sessions and probes are made; tests stand in their own.
    std::function<std::unique_ptr<ScreenSession>(const SSHConfiguration &)> makeSession;
    std::function<std::unique_ptr<NetworkProbe>()> makeProbe;

    // Where a chosen instrument's address is kept for the next launch: the
    // store the application was given (its own settings when none).
    QSettings *settings = nullptr;

    // Connection parameters, from the stored settings.
    QString host;
    int port = 22;
    int fps = 10;
    bool showTouches = true;

    ConnectionPhase phase() const;
    bool hasSession() const { return bool(m_session); }
    bool hasProbe() const { return bool(m_probe); }
    ScreenSession *session() const { return m_session.get(); }
    const std::optional<QImage> &latest() const { return m_newest.picture; }
    const std::optional<QByteArray> &latestPNG() const { return m_newest.png; }
    quint64 lastTick() const { return m_newest.microseconds; }
    double lastReceipt() const { return m_newest.receipt; }

    // Probes the network for the selected instrument, then says it is
    // ready to open; none selected: the device list is wanted.
    void requestNetworkAndConnect(const std::optional<MPCDevice> &selected);
    // `device`: the selected record with the installer's password, if any.
    // Throws ScreenError with a message for the user.
    SSHConfiguration connectionConfiguration(const std::optional<MPCDevice> &device) const;
    void openConnection(const std::optional<MPCDevice> &device);
    // Closes what is open and takes the chosen instrument's address; the
    // caller connects next.
    void switchDevice(const MPCDevice &device);
    // Closes the connection as the user's disconnect shows it.
    void disconnectDevice();
    void closeDeviceConnection(const std::optional<QUuid> &keep);
    // How an ended session is shown (unless a restart takes its end over):
    // the list's row, the message, the placeholder.
    void showEnd(const std::optional<QString> &reason, const std::optional<QUuid> &device);
    // Settings the agent depends on changed: a live or pending connection
    // closes as the window shows a closed one (strip, lamps, transport
    // display, the list's row), keeping its instrument's password for the
    // caller to connect anew. False, and nothing happens, without one.
    bool closeToReconnect();
    // The connect button, with the selected instrument: true when it closed
    // a probe or session.
    bool toggleConnection(const std::optional<MPCDevice> &selected);
    // The placeholder and state of a window with nothing connected.
    void showDisconnected();
    // Ends a held touch in the viewport and disconnects its input.
    void releaseHeldTouch();
    void disconnectViewport();
    void cancelProbe();
    // Stops and drops the session without its end being shown.
    void dropSession();
    // Forgets the picture: the viewport shows nothing.
    void forgetPicture();
    // Stops the live view for a restart of the instrument's application;
    // the sound and the transport display stay as they are meanwhile.
    void dropForRestart();

signals:
    void phaseChanged(ConnectionPhase phase);
    // The device list is wanted: nothing is selected that could connect.
    void deviceListRequested();
    // The probe is over (or was not needed): the connection is to open now,
    // with the instrument selected at this moment (openConnection).
    void readyToOpen();
    // The instrument the list shows as connecting, and as connected (none: no longer).
    void connectingDevice(const std::optional<QUuid> &device);
    void connectedDevice(const std::optional<QUuid> &device);
    // The connection to `device` is over: a password kept for it for this
    // run only may go.
    void temporaryPasswordDone(const std::optional<QUuid> &device);
    // A session was made (true) or went (false), before anything else is
    // said of it: what only a session may do follows this.
    void sessionChanged(bool open);
    // Every record received and the picture forgotten: the newest record as it is now.
    void newestChanged(const NewestRecord &newest);
    // A new session starts: the transport display starts afresh.
    void opened();
    // No session could start; `message` says why.
    void openFailed(const QString &message);
    // The session's reports: lamps, SHIFT's state, the sequencer's packets.
    void lampsReported(const std::optional<MPCLamps> &lamps);
    void shiftReported(const std::optional<bool> &held);
    void sequenceReported(const std::optional<MPCSequencePacket> &packet);
    // The first record of a session; `device`: the instrument it reached.
    void firstRecord(const std::optional<QUuid> &device, bool picture);
    // Every record once the window shows it, with the newest picture.
    void recordShown(const QImage &picture, quint64 microseconds);
    // The picture came or went.
    void pictureChanged();
    // The session ended by itself; `reason` for the user (none: closed);
    // `end` whether trying again may work.
    void ended(const std::optional<QString> &reason, const std::optional<QUuid> &device, SessionEnd end);
    // The connection's live parts went: by request or because it ended.
    void closed();

public:
    // "KEY 61   ·   W × H   ·   R кадр/с".
    static QString metricsText(int width, int height, double rate);
    // Records per second since the stream began.
    static double recordRate(quint64 sequence, quint64 micros, quint64 origin);

private:
    void wireSession(ScreenSession *session);
    void frame(ScreenSession *session, const FramePacket &packet, const std::optional<QImage> &picture,
               const std::optional<QByteArray> &png, double receipt);
    void sessionEnded(ScreenSession *session, const std::optional<QString> &reason);
    void probeState(NetworkProbe *probe, int state);
    void probeFinished(NetworkProbe *probe);
    void setStatus(const QString &text);
    void publishPhase();
    void setConnecting(const std::optional<QUuid> &device);

    MainWindow &m_window;
    ConnectionPhase m_published = ConnectionPhase::closed;
    // What connectingDevice said last.
    std::optional<QUuid> m_connecting;

    std::unique_ptr<ScreenSession> m_session;
    std::unique_ptr<NetworkProbe> m_probe;
    bool m_live = false;
    NewestRecord m_newest;
    quint64 m_tickOrigin = 0;
    double m_lastMetrics = -1e300;
};
