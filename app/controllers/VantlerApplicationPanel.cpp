// The application's wiring of the device panel: the connection marks the
// list's rows and asks for the list through its signals, and connects to
// the instrument the panel has selected, which the application hands it.
#include "VantlerApplication.h"

#include "AutoReconnect.h"
#include "ConnectionController.h"
#include "MPCDevicePanel.h"
#include "RecordingFlow.h"
#include "RestartFlow.h"
#include "TransportDisplay.h"
#include "core/SL.h"
#include "core/ScreenError.h"
#include "ui/MainWindow.h"

#include <QPointer>

namespace {

// The device button's title for a name (none: the generic title) and its tooltip.
QString deviceButtonTitle(const std::optional<QString> &name)
{
    const QString shown = name.value_or(SL::tr("Выбрать MPC"));
    const QString title = shown.size() < 25 ? shown : shown.left(23) + QStringLiteral("…");
    return title + QStringLiteral("  ▾");
}

QString deviceButtonToolTip(const std::optional<QString> &name)
{
    return name.value_or(SL::tr("Выбрать MPC")) + SL::tr(" · сохранённые и доступные MPC");
}

} // namespace

void VantlerApplication::wirePanel()
{
    ConnectionController *connection = m_connection.get();
    connect(connection, &ConnectionController::deviceListRequested, this, &VantlerApplication::showDevices);
    connect(connection, &ConnectionController::readyToOpen, this, &VantlerApplication::openSelected);
    connect(connection, &ConnectionController::connectingDevice, this,
            [this](const std::optional<QUuid> &device) { m_panel->setConnectingID(device); });
    connect(connection, &ConnectionController::connectedDevice, this,
            [this](const std::optional<QUuid> &device) { m_panel->setConnectedID(device); });
    connect(connection, &ConnectionController::temporaryPasswordDone, this,
            [this](const std::optional<QUuid> &device) { m_panel->releaseTemporaryPassword(device); });

    m_panel->onChanged = [this] { updateDeviceButton(); };
    m_panel->onConnect = [this](const MPCDevice &device) {
        if (m_restart->restarting())
            return;
        // Another instrument than the installer's answers its request.
        if (m_handoff.waitsForOther(device.id))
            failManagerHandoff(SL::tr("Соединение закрыто"));
        if (!selectDevice(device))
            return;
        m_reconnect->cancel();
        // A recording is settled first; the connection closes when its file is.
        QPointer<VantlerApplication> self(this);
        m_recording->stopRecording([self, device] {
            if (!self)
                return;
            self->m_transport->clear();
            self->m_connection->switchDevice(device);
            self->connectSelected();
        });
    };
    m_panel->onDisconnect = [this] {
        failManagerHandoff(SL::tr("Соединение закрыто"));
        m_reconnect->cancel();
        disconnectDevice();
    };
}

void VantlerApplication::showDevices()
{
    m_panel->show(m_window->deviceListAnchor());
}

void VantlerApplication::connectSelected()
{
    m_connection->requestNetworkAndConnect(m_panel->store().selected());
}

void VantlerApplication::openSelected()
{
    m_connection->openConnection(m_panel->connectionDevice());
}

bool VantlerApplication::selectDevice(const MPCDevice &device)
{
    // The choice is stored before anything is closed: when it cannot be, the
    // selection stays as it was (connecting would reach the old instrument),
    // and so does the connection the window shows.
    try {
        m_panel->store().setSelectedID(device.id);
    } catch (const ScreenError &error) {
        m_window->showAlert(error.message());
        if (m_panel->store().selectedID() != device.id)
            return false;
    }
    return true;
}

void VantlerApplication::updateDeviceButton()
{
    std::optional<QString> name;
    const auto connected = m_panel->connectedID();
    for (const MPCDevice &device : m_panel->store().devices())
        if (connected && device.id == *connected)
            name = device.name;
    if (!name)
        if (const auto selected = m_panel->store().selected())
            name = selected->name;
    m_window->setDeviceTitle(deviceButtonTitle(name), deviceButtonToolTip(name));
}
