#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// A saved instrument. Plain value: equality compares every field, identity is
// `id`, which also names its keyring item and its known-hosts file.
struct MPCDevice
{
    QUuid id;
    QString name;
    QString host;
    int port = 22;
    QString username;
    std::optional<QString> discoveryID;
    // "SHA256:" and unpadded Base64 of the pinned host key; empty only while
    // a new record is being paired.
    QString fingerprint;
    // Present: key login with this private key file. Absent: password login.
    std::optional<QString> keyPath;
    bool remembersPassword = false;
    // Keyring account of a password not (yet) stored under `id`.
    std::optional<QUuid> passwordID;

    bool operator==(const MPCDevice &) const = default;

    // "zq-mpc-" and the lower-case id: the host field of the known-hosts file
    // and ssh's HostKeyAlias.
    QString alias() const;
    // "host:port", as shown to the user.
    QString endpoint() const;
    // <MPCDeviceStore::directory()>/<upper-case id>.known_hosts
    QString knownHosts() const;

    // The stored JSON form: an array of records, compact.
    static QByteArray encode(const QList<MPCDevice> &devices);
    // Nothing when the data is not such an array or any record is malformed.
    static std::optional<QList<MPCDevice>> decode(const QByteArray &data);
};
