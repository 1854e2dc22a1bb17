#include "ConnectionController.h"

#include "NetworkProbe.h"
#include "core/PlatformTexts.h"
#include "core/SL.h"
#include "core/StoredSettings.h"
#include "core/ScreenError.h"
#include "core/SystemUptime.h"
#include "instrument/MPCLamps.h"
#include "ui/MainWindow.h"
#include "ui/WindowColors.h"

#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

namespace {

double now()
{
    return systemUptime();
}

} // namespace

ConnectionController::ConnectionController(MainWindow &window, QObject *parent)
    : QObject(parent), m_window(window)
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

ConnectionPhase ConnectionController::phase() const
{
    if (m_probe)
        return ConnectionPhase::probing;
    if (m_session)
        return m_live ? ConnectionPhase::live : ConnectionPhase::connecting;
    return ConnectionPhase::closed;
}

void ConnectionController::publishPhase()
{
    const ConnectionPhase now = phase();
    if (now == m_published)
        return;
    m_published = now;
    emit phaseChanged(now);
}

void ConnectionController::setConnecting(const std::optional<QUuid> &device)
{
    m_connecting = device;
    emit connectingDevice(device);
}

void ConnectionController::dropForRestart()
{
    cancelProbe();
    releaseHeldTouch();
    disconnectViewport();
    dropSession();
    forgetPicture();
    publishPhase();
}

// --- Probe and connect -------------------------------------------------------

void ConnectionController::requestNetworkAndConnect(const std::optional<MPCDevice> &selected)
{
    if (!selected) {
        emit deviceListRequested();
        return;
    }
    setConnecting(selected->id);
    m_window.setState(SL::tr("●  ПОДКЛЮЧЕНИЕ"), WindowColors::muted());

    cancelProbe();
    // A port a probe cannot take goes straight to the connection, which refuses it with its message.
    if (port < 0 || port > 65535) {
        emit readyToOpen();
        return;
    }
    m_probe = makeProbe();
    publishPhase();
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
        m_window.setPlaceholderText(SL::tr(PlatformTexts::localNetworkWaiting));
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
    emit readyToOpen();
}

void ConnectionController::cancelProbe()
{
    if (!m_probe)
        return;
    m_probe->onState = nullptr;
    m_probe->cancel();
    m_probe.release()->deleteLater();
    publishPhase();
}

SSHConfiguration ConnectionController::connectionConfiguration(const std::optional<MPCDevice> &device) const
{
    if (!device)
        throw ScreenError::invalid(SL::tr("Сначала выбери MPC в списке устройств."));
    return SSHConfiguration(host, port, fps, showTouches, *device);
}

void ConnectionController::openConnection(const std::optional<MPCDevice> &device)
{
    if (m_session)
        return;
    std::optional<SSHConfiguration> configuration;
    try {
        configuration = connectionConfiguration(device);
    } catch (const ScreenError &error) {
        emit temporaryPasswordDone(m_connecting);
        setConnecting(std::nullopt);
        // Nothing is connecting any more: the window must not say it is.
        m_window.setState(SL::tr("●  НЕТ СОЕДИНЕНИЯ"), WindowColors::muted());
        publishPhase();
        emit openFailed(error.message());
        m_window.showAlert(error.message());
        return;
    }

    m_session = makeSession(*configuration);
    m_live = false;
    emit sessionChanged(bool(m_session));
    // An old picture stays in view until the new one comes.
    m_window.showPlaceholder(SL::tr("Подключение к MPC…"));
    if (m_newest.picture)
        m_window.hidePlaceholder();
    m_window.setState(SL::tr("●  ПОДКЛЮЧЕНИЕ"), WindowColors::muted());
    setStatus(host + u':' + QString::number(port));

    emit opened();
    publishPhase();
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
            emit sequenceReported(packet);
    };
    session->onShift = [this, current](std::optional<bool> held) {
        if (!current())
            return;
        emit shiftReported(held);
        if (!held)
            setStatus(SL::tr("SHIFT недоступен. Обнови управление на MPC."));
    };
    session->onLamps = [this, current](std::optional<MPCLamps> lamps) {
        if (!current())
            return;
        emit lampsReported(lamps);
        const QString warning = SL::tr("Транспорт недоступен. Проверь мост управления на MPC.");
        if (!lamps) {
            setStatus(warning);
            return;
        }
        m_window.setMessage(MPCControlFeedback::recoveredMessage(m_window.message(), warning));
    };
    session->onFrame = [this, current, guard](const FramePacket &packet, const std::optional<QImage> &picture,
                                              const std::optional<QByteArray> &png, double receipt) {
        if (current())
            frame(guard, packet, picture, png, receipt);
    };
    session->onEnd = [this, current, guard](const std::optional<QString> &reason) {
        if (current())
            sessionEnded(guard, reason);
    };
}

void ConnectionController::frame(ScreenSession *session, const FramePacket &packet,
                                 const std::optional<QImage> &picture, const std::optional<QByteArray> &png,
                                 double receipt)
{
    const bool pictureCame = picture && !m_newest.picture;
    if (picture) {
        m_newest.picture = picture;
        m_window.showPicture(*picture);
        m_newest.png = png;
    }
    m_newest.microseconds = packet.microseconds;
    m_newest.receipt = receipt;
    emit newestChanged(m_newest);

    if (packet.sequence == 0) {
        const std::optional<QUuid> device =
            session->configuration().device() ? std::optional<QUuid>(session->configuration().device()->id)
                                              : std::nullopt;
        m_live = true;
        setConnecting(std::nullopt);
        emit connectedDevice(device);
        m_tickOrigin = packet.microseconds;

        QPointer<ScreenSession> guard(session);

        m_window.connectInput(
            [guard](TouchPhase phase, int x, int y) {
                if (guard)
                    guard->sendTouch(phase, x, y);
            },
            [guard](int x, int y, int distance) {
                if (guard)
                    guard->scroll(x, y, distance);
            },
            [guard](int steps) {
                if (guard)
                    guard->sendControl(steps <= 0 ? MPCControl::wheelDown : MPCControl::wheelUp);
            });
        publishPhase();
        emit firstRecord(device, picture.has_value());
    }
    if (pictureCame)
        emit pictureChanged();

    m_window.setState(SL::tr("●  ПРЯМОЙ ЭФИР"), WindowColors::green());
    const double time = now();
    if (time - m_lastMetrics > metricsInterval) {
        const QSize size = m_newest.picture ? m_newest.picture->size() : QSize(0, 0);
        m_window.setMetrics(
            metricsText(size.width(), size.height(), recordRate(packet.sequence, packet.microseconds, m_tickOrigin)));
        m_lastMetrics = time;
    }
    if (m_newest.picture)
        emit recordShown(*m_newest.picture, packet.microseconds);
}

void ConnectionController::sessionEnded(ScreenSession *session, const std::optional<QString> &reason)
{
    const std::optional<QUuid> device =
        session->configuration().device() ? std::optional<QUuid>(session->configuration().device()->id) : std::nullopt;

    releaseHeldTouch();
    disconnectViewport();

    // The session may be the caller of this callback: it is released once the callback returns.
    m_session.release()->deleteLater();
    emit sessionChanged(false);
    m_window.setState(SL::tr("●  НЕТ СОЕДИНЕНИЯ"), WindowColors::muted());
    publishPhase();
    emit closed();
    emit ended(reason, device, session->end());
}

void ConnectionController::showEnd(const std::optional<QString> &reason, const std::optional<QUuid> &device)
{
    emit temporaryPasswordDone(device);
    setConnecting(std::nullopt);
    emit connectedDevice(std::nullopt);

    setStatus(reason.value_or(SL::tr("Соединение закрыто")));
    m_window.setMessageToolTip(reason.value_or(QString()));
    m_window.showPlaceholder(reason.value_or(SL::tr("MPC отключён")));
}

void ConnectionController::setStatus(const QString &text)
{
    m_window.setMessage(text);
}

// --- User actions ------------------------------------------------------------

bool ConnectionController::toggleConnection(const std::optional<MPCDevice> &selected)
{
    if (m_session || m_probe)
        return true;
    if (selected && (selected->keyPath || selected->remembersPassword))
        requestNetworkAndConnect(selected);
    else
        emit deviceListRequested();
    return false;
}

void ConnectionController::disconnectDevice()
{
    closeDeviceConnection(std::nullopt);
    showDisconnected();
}

void ConnectionController::showDisconnected()
{
    m_window.setState(SL::tr("●  ОТКЛЮЧЕНО"), WindowColors::muted());
    m_window.setPlaceholderText(SL::tr("Выбери MPC для подключения"));
}

void ConnectionController::switchDevice(const MPCDevice &device)
{
    closeDeviceConnection(device.id);
    host = device.host;
    port = device.port;
    StoredSettings::storeEndpoint(host, port, settings);
    forgetPicture();
    m_window.showPlaceholder();
}

void ConnectionController::closeDeviceConnection(const std::optional<QUuid> &keep)
{
    std::optional<QUuid> closing = m_connecting;
    if (m_session && m_session->configuration().device())
        closing = m_session->configuration().device()->id;
    else if (m_session)
        closing = std::nullopt;
    releaseHeldTouch();
    disconnectViewport();
    cancelProbe();
    dropSession();
    if (closing != keep)
        emit temporaryPasswordDone(closing);
    emit connectedDevice(std::nullopt);
    setConnecting(std::nullopt);
    publishPhase();
    emit closed();
}

bool ConnectionController::closeToReconnect()
{
    if (!m_session && !m_probe)
        return false;
    std::optional<QUuid> same = m_connecting;
    if (m_session)
        same = m_session->configuration().device() ? std::optional<QUuid>(m_session->configuration().device()->id)
                                                   : std::nullopt;
    // The same instrument keeps its temporary password.
    closeDeviceConnection(same);
    return true;
}

void ConnectionController::dropSession()
{
    if (!m_session)
        return;
    m_session->stop();
    // Its end must not be shown: the callbacks go with it.
    m_session.reset();
    m_live = false;
    emit sessionChanged(false);
}

void ConnectionController::releaseHeldTouch()
{
    m_window.releaseTouch();
}

void ConnectionController::disconnectViewport()
{
    m_window.disconnectInput();
}

void ConnectionController::forgetPicture()
{
    const bool had = m_newest.picture.has_value();
    m_newest.picture.reset();
    m_newest.png.reset();
    emit newestChanged(m_newest);
    m_window.clearPicture();
    if (had)
        emit pictureChanged();
}

// --- Texts -------------------------------------------------------------------

QString ConnectionController::metricsText(int width, int height, double rate)
{
    return SL::fillConversions(SL::tr("KEY 61   ·   %d × %d   ·   %.1f кадр/с"),
                           {QString::number(width), QString::number(height), QString::number(rate, 'f', 1)});
}

double ConnectionController::recordRate(quint64 sequence, quint64 micros, quint64 origin)
{
    const double elapsed = micros >= origin ? double(micros - origin) / 1000000.0 : 0.0;
    return elapsed > 0 ? double(sequence) / elapsed : 0.0;
}
