#include "ConnectionController.h"

#include "MPCDevicePanel.h"
#include "NetworkProbe.h"
#include "RecordingFlow.h"
#include "RemoteControls.h"
#include "RestartFlow.h"
#include "TransportDisplay.h"
#include "core/PlatformTexts.h"
#include "core/SL.h"
#include "core/StoredSettings.h"
#include "core/ScreenError.h"
#include "core/SystemUptime.h"
#include "ui/HardwareButton.h"
#include "ui/MainWindow.h"
#include "ui/ViewportImageView.h"
#include "ui/ViewportStatusLabel.h"
#include "ui/WindowColors.h"

#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

namespace {

double now()
{
    return systemUptime();
}

// Fills a translated printf-style format: each conversion (%d, %02d, %.1f,
// %@) in turn takes the next text, already formatted by the caller.
QString fillConversions(const QString &format, const QStringList &values)
{
    static const QRegularExpression conversion(QStringLiteral("%[0-9.]*[dfs@]"));
    QString result;
    qsizetype at = 0;
    int next = 0;
    auto it = conversion.globalMatch(format);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += format.mid(at, match.capturedStart() - at);
        result += next < values.size() ? values.at(next++) : match.captured();
        at = match.capturedEnd();
    }
    return result + format.mid(at);
}

} // namespace

ConnectionController::ConnectionController(MainWindow &window, MPCDevicePanel &panel, RemoteControls &remote,
                                           TransportDisplay &transport, RecordingFlow &recording, QObject *parent)
    : QObject(parent), m_window(window), m_panel(panel), m_remote(remote), m_transport(transport),
      m_recording(recording)
{
    makeSession = [](const SSHConfiguration &configuration) {
        return std::make_unique<ScreenSession>(configuration);
    };
    makeProbe = [] { return std::unique_ptr<NetworkProbe>(new TcpNetworkProbe); };
}

ConnectionController::~ConnectionController()
{
    cancelProbe();
    if (m_session)
        m_session->stop();
}

bool ConnectionController::restarting() const
{
    return m_restart && m_restart->restarting();
}

void ConnectionController::showDevices()
{
    if (!restarting())
        m_panel.show(m_window.devicesButton());
}

// --- Probe and connect -------------------------------------------------------

void ConnectionController::requestNetworkAndConnect()
{
    const auto selected = m_panel.store().selected();
    if (!selected) {
        showDevices();
        return;
    }
    m_panel.setConnectingID(selected->id);
    m_window.connectButton()->setText(SL::tr("Отмена"));
    m_window.setState(SL::tr("●  ПОДКЛЮЧЕНИЕ"), WindowColors::muted());

    cancelProbe();
    // A port a probe cannot take goes straight to the connection, which refuses it with its message.
    if (port < 0 || port > 65535) {
        openConnection();
        return;
    }
    m_probe = makeProbe();
    NetworkProbe *probe = m_probe.get();
    probe->onState = [this, probe](NetworkProbe::State state) { probeState(probe, int(state)); };
    probe->start(host, port);
    QPointer<NetworkProbe> guard(probe);
    QTimer::singleShot(probeDeadlineMilliseconds, this, [this, guard] {
        if (guard && m_probe.get() == guard)
            probeFinished(guard);
    });
}

void ConnectionController::probeState(NetworkProbe *probe, int state)
{
    if (m_probe.get() != probe)
        return;
    switch (NetworkProbe::State(state)) {
    case NetworkProbe::State::waiting:
        m_window.emptyLabel()->setText(SL::tr(PlatformTexts::localNetworkWaiting));
        break;
    case NetworkProbe::State::ready:
    case NetworkProbe::State::failed:
        // Inside the probe's own signal: it is released from the event loop.
        QTimer::singleShot(0, this, [this, guard = QPointer<NetworkProbe>(probe)] {
            if (guard && m_probe.get() == guard)
                probeFinished(guard);
        });
        break;
    }
}

void ConnectionController::probeFinished(NetworkProbe *)
{
    cancelProbe();
    openConnection();
}

void ConnectionController::cancelProbe()
{
    if (!m_probe)
        return;
    m_probe->onState = nullptr;
    m_probe->cancel();
    m_probe.release()->deleteLater();
}

SSHConfiguration ConnectionController::connectionConfiguration() const
{
    const auto device = m_panel.connectionDevice();
    if (!device)
        throw ScreenError::invalid(SL::tr("Сначала выбери MPC в списке устройств."));
    return SSHConfiguration(host, port, fps, showTouches, *device);
}

void ConnectionController::openConnection()
{
    if (m_session)
        return;
    std::optional<SSHConfiguration> configuration;
    try {
        configuration = connectionConfiguration();
    } catch (const ScreenError &error) {
        if (failManagerHandoff)
            failManagerHandoff(error.message());
        m_panel.releaseTemporaryPassword(m_panel.connectingID());
        m_panel.setConnectingID(std::nullopt);
        // Nothing is connecting any more: the window must not say it is, and
        // a restart waiting for this connection is over.
        if (restarting())
            m_restart->finish();
        m_window.connectButton()->setText(SL::tr("Подключить"));
        m_window.setState(SL::tr("●  НЕТ СОЕДИНЕНИЯ"), WindowColors::muted());
        m_window.showAlert(error.message());
        return;
    }

    m_session = makeSession(*configuration);
    m_window.connectButton()->setText(SL::tr("Отключить"));
    m_window.emptyLabel()->setText(SL::tr("Подключение к MPC…"));
    m_window.emptyLabel()->setVisible(!m_latest);
    m_window.setState(SL::tr("●  ПОДКЛЮЧЕНИЕ"), WindowColors::muted());
    setStatus(host + u':' + QString::number(port));

    m_transport.reset();
    m_transport.refresh();
    wireSession(m_session.get());
    m_session->start();
}

void ConnectionController::wireSession(ScreenSession *session)
{
    // Each callback acts only while this session is still the current one.
    QPointer<ScreenSession> guard(session);
    const auto current = [this, guard] { return guard && m_session.get() == guard.data(); };
    session->onSequence = [this, current](std::optional<MPCSequencePacket> packet) {
        if (current())
            m_transport.sequence(packet);
    };
    session->onShift = [this, current](std::optional<bool> held) {
        if (!current())
            return;
        m_remote.shiftReported(held);
        if (!held)
            setStatus(SL::tr("SHIFT недоступен. Обнови управление на MPC."));
    };
    session->onLamps = [this, current](std::optional<MPCLamps> lamps) {
        if (!current())
            return;
        m_remote.update(lamps.has_value());
        const QString warning = SL::tr("Транспорт недоступен. Проверь мост управления на MPC.");
        if (!lamps) {
            setStatus(warning);
            return;
        }
        m_remote.applyLamps(*lamps);
        m_transport.refresh();
        const QString message = MPCControlFeedback::recoveredMessage(m_window.messageLabel()->text(), warning);
        if (message != m_window.messageLabel()->text())
            m_window.messageLabel()->setText(message);
    };
    session->onFrame = [this, current, guard](const FramePacket &packet, const std::optional<QImage> &picture,
                                              const std::optional<QByteArray> &png, double receipt) {
        if (current())
            frame(guard, packet, picture, png, receipt);
    };
    session->onEnd = [this, current, guard](const std::optional<QString> &reason) {
        if (current())
            ended(guard, reason);
    };
}

void ConnectionController::frame(ScreenSession *session, const FramePacket &packet,
                                 const std::optional<QImage> &picture, const std::optional<QByteArray> &png,
                                 double receipt)
{
    if (picture) {
        m_latest = picture;
        m_window.imageView()->setImage(*picture);
        m_latestPNG = png;
        m_window.emptyLabel()->hide();
        m_window.snapshotButton()->setEnabled(true);
        m_window.recordButton()->setEnabled(!m_recording.finishing() && !restarting());
    }

    if (packet.sequence == 0) {
        const std::optional<QUuid> device =
            session->configuration().device() ? std::optional<QUuid>(session->configuration().device()->id)
                                              : std::nullopt;
        if (picture && handoffConnected)
            handoffConnected(device);
        m_panel.setConnectingID(std::nullopt);
        m_panel.setConnectedID(device);
        m_recording.startAudioMonitorIfNeeded();

        QPointer<ScreenSession> guard(session);
        QTimer::singleShot(controlsCheckMilliseconds, this, [this, guard] {
            if (guard && m_session.get() == guard.data() && !m_remote.available() && !restarting())
                setStatus(SL::tr("Транспорт недоступен. Проверь мост управления на MPC."));
        });
        m_tickOrigin = packet.microseconds;

        ViewportImageView *view = m_window.imageView();
        view->onTouch = [guard](TouchPhase phase, int x, int y) {
            if (guard)
                guard->sendTouch(phase, x, y);
        };
        view->onScroll = [guard](int x, int y, int distance) {
            if (guard)
                guard->scroll(x, y, distance);
        };
        view->onDial = [guard](int steps) {
            if (guard)
                guard->sendControl(steps <= 0 ? MPCControl::wheelDown : MPCControl::wheelUp);
        };
        view->updateCursor();

        if (restarting()) {
            m_restart->finish();
            setStatus(SL::tr("Приложение MPC перезапущено. Экран подключён."));
        }
    }

    m_lastTick = packet.microseconds;
    m_lastReceipt = receipt;
    if (m_recording.paused())
        m_window.setState(SL::tr("❚❚  ПАУЗА"), QColor(0xe0, 0xa0, 0x30));
    else if (m_recording.recording())
        m_window.setState(QStringLiteral("●  REC"), QColor(Qt::red));
    else
        m_window.setState(SL::tr("●  ПРЯМОЙ ЭФИР"), WindowColors::green());

    const double time = now();
    if (time - m_lastMetrics > metricsInterval) {
        const QSize size = m_latest ? m_latest->size() : QSize(0, 0);
        m_window.detailLabel()->setText(
            metricsText(size.width(), size.height(), recordRate(packet.sequence, packet.microseconds, m_tickOrigin)));
        m_lastMetrics = time;
        if (m_recording.recording()) {
            const qint64 seconds = m_recording.recordedSeconds();
            setStatus(fillConversions(m_recording.paused() ? SL::tr("Пауза  %02d:%02d  ·  %@")
                                                           : SL::tr("Запись  %02d:%02d  ·  %@"),
                                      {QStringLiteral("%1").arg(seconds / 60, 2, 10, QLatin1Char('0')),
                                       QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0')),
                                       m_recording.recordFileName()}));
        }
    }

    if (m_recording.recording() && m_latest)
        m_recording.feed(*m_latest, packet.microseconds);
}

void ConnectionController::ended(ScreenSession *session, const std::optional<QString> &reason)
{
    const std::optional<QUuid> device =
        session->configuration().device() ? std::optional<QUuid>(session->configuration().device()->id) : std::nullopt;

    releaseHeldTouch();
    disconnectViewport();

    // The session may be the caller of this callback: it is released once the callback returns.
    m_session.release()->deleteLater();
    m_transport.reset();
    m_recording.stopAudioMonitor();
    m_recording.releaseAudioCaptureIfIdle();
    m_remote.update(false);

    m_window.connectButton()->setText(SL::tr("Подключить"));
    m_window.recordButton()->setEnabled(false);
    m_window.setState(SL::tr("●  НЕТ СОЕДИНЕНИЯ"), WindowColors::muted());
    if (failManagerHandoff)
        failManagerHandoff(reason.value_or(SL::tr("Соединение закрыто")));

    if (restarting() && m_restart->sessionEnded())
        return;

    m_panel.releaseTemporaryPassword(device);
    m_panel.setConnectingID(std::nullopt);
    m_panel.setConnectedID(std::nullopt);

    setStatus(reason.value_or(SL::tr("Соединение закрыто")));
    m_window.messageLabel()->setToolTip(reason.value_or(QString()));
    m_window.emptyLabel()->setText(reason.value_or(SL::tr("MPC отключён")));
    m_window.emptyLabel()->show();

    m_recording.stopRecording({});
}

void ConnectionController::setStatus(const QString &text)
{
    m_window.messageLabel()->setText(text);
}

// --- User actions ------------------------------------------------------------

void ConnectionController::toggleConnection()
{
    if (restarting())
        return;
    if (m_session || m_probe) {
        if (failManagerHandoff)
            failManagerHandoff(SL::tr("Соединение закрыто"));
        disconnectDevice();
        return;
    }
    const auto selected = m_panel.store().selected();
    if (selected && (selected->keyPath || selected->remembersPassword))
        requestNetworkAndConnect();
    else
        showDevices();
}

void ConnectionController::panelConnect(const MPCDevice &device)
{
    if (restarting())
        return;
    switchDevice(device);
}

void ConnectionController::disconnectDevice()
{
    // A recording is settled first; the connection closes when its file is.
    QPointer<ConnectionController> self(this);
    m_recording.stopRecording([self] {
        if (!self)
            return;
        self->closeDeviceConnection(std::nullopt);
        self->m_window.connectButton()->setText(SL::tr("Подключить"));
        self->m_window.setState(SL::tr("●  ОТКЛЮЧЕНО"), WindowColors::muted());
        self->m_window.recordButton()->setEnabled(false);
        self->m_window.emptyLabel()->setText(SL::tr("Выбери MPC для подключения"));
    });
}

void ConnectionController::switchDevice(const MPCDevice &device)
{
    // The choice is stored before anything is closed: when it cannot be, the
    // selection stays as it was (connecting would reach the old instrument),
    // and so does the connection the window shows.
    try {
        m_panel.store().setSelectedID(device.id);
    } catch (const ScreenError &error) {
        m_window.showAlert(error.message());
        if (m_panel.store().selectedID() != device.id)
            return;
    }
    QPointer<ConnectionController> self(this);
    m_recording.stopRecording([self, device] {
        if (!self)
            return;
        self->closeDeviceConnection(device.id);
        self->host = device.host;
        self->port = device.port;
        StoredSettings::storeEndpoint(self->host, self->port, self->settings);
        self->forgetPicture();
        self->m_transport.reset();
        self->m_transport.clear();
        self->m_window.emptyLabel()->show();
        self->m_window.snapshotButton()->setEnabled(false);
        self->requestNetworkAndConnect();
    });
}

void ConnectionController::closeDeviceConnection(const std::optional<QUuid> &keep)
{
    std::optional<QUuid> closing = m_panel.connectingID();
    if (m_session && m_session->configuration().device())
        closing = m_session->configuration().device()->id;
    else if (m_session)
        closing = std::nullopt;
    releaseHeldTouch();
    disconnectViewport();
    cancelProbe();
    dropSession();
    m_transport.reset();
    m_recording.stopAudioMonitor();
    m_recording.releaseAudioCaptureIfIdle();
    if (closing != keep)
        m_panel.releaseTemporaryPassword(closing);
    m_panel.setConnectedID(std::nullopt);
    m_panel.setConnectingID(std::nullopt);
    m_remote.update(false);
}

void ConnectionController::reconnect()
{
    if (!m_session && !m_probe)
        return;
    std::optional<QUuid> same = m_panel.connectingID();
    if (m_session)
        same = m_session->configuration().device() ? std::optional<QUuid>(m_session->configuration().device()->id)
                                                   : std::nullopt;
    // The same instrument keeps its temporary password.
    closeDeviceConnection(same);
    requestNetworkAndConnect();
}

void ConnectionController::dropSession()
{
    if (!m_session)
        return;
    m_session->stop();
    // Its end must not be shown: the callbacks go with it.
    m_session.reset();
}

void ConnectionController::releaseHeldTouch()
{
    m_window.imageView()->releaseTouch();
}

void ConnectionController::disconnectViewport()
{
    m_window.imageView()->disconnectInput();
    m_window.imageView()->updateCursor();
}

void ConnectionController::forgetPicture()
{
    m_latest.reset();
    m_latestPNG.reset();
    m_window.imageView()->clearImage();
}

// --- Device button -----------------------------------------------------------

QString ConnectionController::deviceButtonTitle(const std::optional<QString> &name)
{
    const QString shown = name.value_or(SL::tr("Выбрать MPC"));
    const QString title = shown.size() < 25 ? shown : shown.left(23) + QStringLiteral("…");
    return title + QStringLiteral("  ▾");
}

QString ConnectionController::deviceButtonToolTip(const std::optional<QString> &name)
{
    return name.value_or(SL::tr("Выбрать MPC")) + SL::tr(" · сохранённые и доступные MPC");
}

void ConnectionController::updateDeviceButton()
{
    std::optional<QString> name;
    const auto connected = m_panel.connectedID();
    for (const MPCDevice &device : m_panel.store().devices())
        if (connected && device.id == *connected)
            name = device.name;
    if (!name)
        if (const auto selected = m_panel.store().selected())
            name = selected->name;
    m_window.devicesButton()->setText(deviceButtonTitle(name));
    m_window.devicesButton()->setToolTip(deviceButtonToolTip(name));
    m_window.devicesButton()->update();
}

QString ConnectionController::metricsText(int width, int height, double rate)
{
    return fillConversions(SL::tr("KEY 61   ·   %d × %d   ·   %.1f кадр/с"),
                           {QString::number(width), QString::number(height), QString::number(rate, 'f', 1)});
}

double ConnectionController::recordRate(quint64 sequence, quint64 micros, quint64 origin)
{
    const double elapsed = micros >= origin ? double(micros - origin) / 1000000.0 : 0.0;
    return elapsed > 0 ? double(sequence) / elapsed : 0.0;
}
