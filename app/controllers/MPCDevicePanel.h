#pragma once

#include "devices/MPCDevice.h"
#include "devices/MPCDeviceStore.h"
#include "devices/MPCDiscovery.h"
#include "devices/MPCPairing.h"
#include "ui/MPCDeviceListPopover.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

// The instruments the window can connect to: the saved list with the
// selection, the instruments found on the local network, pairing and logging
// in (the host key confirmed and the login proven before the controller hears
// of it), information, editing and forgetting, and the passwords kept only
// while the application runs. The list is a popup under the devices button;
// every question is a sheet on the window.
class MPCDevicePanel : public QObject
{
    Q_OBJECT

public:
    // The store reads `settings` (the application's own when none is given).
    explicit MPCDevicePanel(QSettings *settings = nullptr, QObject *parent = nullptr);
    ~MPCDevicePanel() override;

    // Connect to this proven instrument.
    std::function<void(const MPCDevice &)> onConnect;
    // Drop the current connection (its instrument is being forgotten).
    std::function<void()> onDisconnect;
    // Called at the start of every list refresh.
    std::function<void()> onChanged;

    MPCDeviceStore &store() { return m_store; }
    MPCPairing &pairing() { return m_pairing; }
    MPCDiscovery &discovery() { return *m_discovery; }
    MPCDeviceListPopover &popover() { return *m_popover; }
    // The selected record with the installer's password, if any: what a
    // connection is built from.
    std::optional<MPCDevice> connectionDevice() const { return m_pairing.connectionDevice(); }

    std::optional<QUuid> connectingID() const { return m_connectingID; }
    std::optional<QUuid> connectedID() const { return m_connectedID; }
    void setConnectingID(const std::optional<QUuid> &id);
    void setConnectedID(const std::optional<QUuid> &id);

    // Once at launch: forgets passwords that were kept for one run only
    // (unless an installer hands over a connection), imports the sibling
    // product's instrument while nothing is saved, and starts discovery.
    void start(QWidget *window, const QString &host, int port, bool cleanUpStalePasswords);
    // Opens the list under `anchor`, or closes it when open.
    void show(QWidget *anchor);
    // An instrument the installer has just saved.
    void connectFromManager(const MPCDevice &device);
    void releaseTemporaryPassword(const std::optional<QUuid> &id);
    // At the end: stops discovery and deletes every password kept only for this run.
    void stop();
    void interfaceLanguageChanged();

    bool busy() const { return m_pairing.busy(); }

    // The popup's actions.
    void chooseRow(const QString &identifier);
    void deviceInfo(const QString &id);
    void addDevice();
    void rescan();

    // What the list shows for these saved records and discovery results.
    static MPCDeviceListContent listContent(const QList<MPCDevice> &devices, const std::optional<QUuid> &connected,
                                            const std::optional<QUuid> &connecting,
                                            const std::optional<QUuid> &pending, const QSet<QUuid> &online,
                                            const QMap<QString, MPCDiscovered> &found, bool busy,
                                            const QString &discoveryMessage);

private:
    void refresh();
    void openLogin(const std::optional<MPCDevice> &record, const std::optional<MPCDiscovered> &service);
    void requestLogin(const MPCLoginForm &initial, std::function<void(std::optional<MPCLoginForm>)> reply);
    void confirmFingerprint(const MPCDevice &record, const QString &fingerprint, std::function<void(bool)> reply);
    void forget(const MPCDevice &record);
    void fail(const QString &message);
    std::optional<MPCDevice> record(const QString &id) const;

    MPCDeviceStore m_store;
    MPCPairing m_pairing;
    std::unique_ptr<MPCDiscovery> m_discovery;
    // Owned here until the window takes it as its popup; QPointer sees it go with the window.
    QPointer<MPCDeviceListPopover> m_popover;
    QPointer<QWidget> m_window;
    std::optional<QUuid> m_connectingID;
    std::optional<QUuid> m_connectedID;
    bool m_started = false;
    // The login question being asked: for a saved record, or a new instrument.
    bool m_loginForNew = true;
};
