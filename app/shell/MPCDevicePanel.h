#pragma once

#include "devices/MPCDevice.h"
#include "devices/MPCDeviceStore.h"
#include "devices/MPCPairing.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <optional>

class QWidget;

// The instruments the window can connect to: the saved list with the
// selection, pairing and logging in (with the fingerprint confirmed and the
// login proven before the controller hears of it), and the passwords kept
// only while the application runs. The list opens as a menu under the
// devices button.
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
    // The list or the selection changed.
    std::function<void()> onChanged;
    // Shows a failure to the user; by default an alert on the window.
    std::function<void(const QString &)> showError;

    MPCDeviceStore &store() { return m_store; }
    MPCPairing &pairing() { return m_pairing; }
    // The selected record with the installer's password, if any: what a
    // connection is built from.
    std::optional<MPCDevice> connectionDevice() const { return m_pairing.connectionDevice(); }

    std::optional<QUuid> connectingID() const { return m_connectingID; }
    std::optional<QUuid> connectedID() const { return m_connectedID; }
    void setConnectingID(const std::optional<QUuid> &id);
    void setConnectedID(const std::optional<QUuid> &id);

    // Once at launch: forgets passwords that were kept for one run only
    // (unless an installer hands over a connection), imports the sibling
    // product's instrument while nothing is saved, and starts listing.
    void start(QWidget *window, const QString &host, int port, bool cleanUpStalePasswords);
    // Opens the list under `anchor`, or closes it when open.
    void show(QWidget *anchor);
    // An instrument the installer has just saved.
    void connectFromManager(const MPCDevice &device);
    void releaseTemporaryPassword(const std::optional<QUuid> &id);
    // At the end: deletes every password kept only for this run.
    void stop();
    void interfaceLanguageChanged();

    bool busy() const { return m_pairing.busy(); }

private:
    void refresh();
    void choose(const QUuid &id);
    void requestLogin(const MPCLoginForm &initial, std::function<void(std::optional<MPCLoginForm>)> reply);
    void confirmFingerprint(const MPCDevice &record, const QString &fingerprint, std::function<void(bool)> reply);
    void fail(const QString &message);

    MPCDeviceStore m_store;
    MPCPairing m_pairing;
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_menu;
    std::optional<QUuid> m_connectingID;
    std::optional<QUuid> m_connectedID;
};
