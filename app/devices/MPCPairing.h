#pragma once

#include "MPCDevice.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>

class MPCDeviceStore;

// What the login question (a dialog, a terminal prompt) collects.
struct MPCLoginForm
{
    QString name;
    QString host;
    QString port; // as typed
    QString password;
    bool remembersPassword = true;
    std::optional<QString> keyPath;

    // The values to start from: the saved record's, or those of a new instrument.
    static MPCLoginForm initial(const std::optional<MPCDevice> &record);
};

// Pairing with an instrument and logging in to it, without any widgets: scan
// its host key, compare it with the pinned one or have the user confirm it,
// pin it, keep a typed password in the keyring under a temporary identifier,
// prove the login with the connection test, then move the password to the
// instrument's id, save and select the record. Also the bookkeeping of the
// passwords that live only while the application runs. The device panel and
// the command-line client drive it through the hooks below.
//
// Lives on the main thread; the key scan and the connection test run on the
// global thread pool and report back through the main event loop (a result
// arriving after the model is gone is dropped).
class MPCPairing : public QObject
{
    Q_OBJECT

public:
    explicit MPCPairing(MPCDeviceStore &store, QObject *parent = nullptr);

    // Asks for credentials, starting from `initial`; reply with the filled
    // form, or nothing to cancel.
    std::function<void(const MPCLoginForm &initial, std::function<void(std::optional<MPCLoginForm>)> reply)>
        requestLogin;
    // Asks whether to trust an instrument seen for the first time; reply true
    // to pair. Without this hook a new host key is never trusted.
    std::function<void(const MPCDevice &record, const QString &fingerprint, std::function<void(bool)> reply)>
        confirmFingerprint;
    // The instrument is proven, saved and selected: connect to it.
    std::function<void(const MPCDevice &record)> onConnect;
    // A user-readable failure to show.
    std::function<void(const QString &message)> onError;
    // busy or pendingID changed.
    std::function<void()> onChanged;

    bool busy() const { return m_busy; }
    std::optional<QUuid> pendingID() const { return m_pendingID; }
    std::optional<QUuid> pendingPasswordID() const { return m_pendingPasswordID; }
    const QSet<QUuid> &temporaryPasswords() const { return m_temporaryPasswords; }
    const QHash<QUuid, QUuid> &importedPasswords() const { return m_importedPasswords; }

    // The record and password a filled login form stands for; throws the
    // message to show when the address, port, name or password is unusable.
    static std::pair<MPCDevice, QString> recordFromLogin(const MPCLoginForm &form,
                                                         const std::optional<MPCDevice> &record,
                                                         const std::optional<QString> &discoveryID);

    // Each returns false, doing nothing, while busy.
    // A saved instrument: straight to the connection test with a key file or
    // a remembered password, otherwise through the login question.
    bool choose(const MPCDevice &record);
    // The login question for a saved record or (without one) a new instrument.
    bool login(const std::optional<MPCDevice> &record, const MPCLoginForm &initial,
               const std::optional<QString> &discoveryID = std::nullopt);
    // The whole pairing; `password` is ignored for a record with a key file.
    bool pair(const MPCDevice &record, const QString &password);
    bool test(const MPCDevice &record);

    // The selected record with the installer's imported password identifier
    // as its passwordID (or none): what a connection is built from.
    std::optional<MPCDevice> connectionDevice() const;
    // Remembers (or, without passwordID, drops) the installer's password for
    // a record it has just saved.
    void adoptImportedPassword(const MPCDevice &device);
    // Deletes the imported and the temporary password of an instrument
    // whose connection has ended. Without an id: nothing.
    void releaseTemporaryPassword(const std::optional<QUuid> &id);
    // At start: deletes the passwords of saved instruments that keep none.
    void cleanUpStalePasswords();
    // At the end: deletes every password that was only kept for this run.
    void stop();

private:
    void begin(const QUuid &id);
    void scanned(MPCDevice record, const QString &password, const QString &publicKey, const QString &fingerprint);
    void finish(MPCDevice record, const QString &password, const QString &publicKey, const QString &fingerprint);
    void startTest(const MPCDevice &record);
    void tested(MPCDevice record);
    void cancel();
    void fail(const QString &message);
    void end();

    MPCDeviceStore &m_store;
    bool m_busy = false;
    std::optional<QUuid> m_pendingID;
    std::optional<QUuid> m_pendingPasswordID;
    QSet<QUuid> m_temporaryPasswords;
    QHash<QUuid, QUuid> m_importedPasswords;
};
