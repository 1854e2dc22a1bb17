#pragma once

// Installer handoff requests for the handoff_request fuzzer and its seeds:
// the JSON form the installer writes, a fixed host key and the saved list an
// input can be checked against.
//
// Input of handoff_request: one byte whose bit 0 chooses the saved list
// (clear: nothing saved, set: savedList()), then the request's bytes.

#include "devices/MPCDevice.h"
#include "devices/MPCHostKey.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace HandoffRequests {

// "ssh-ed25519" and the SSH wire form of an Ed25519 key whose 32 key bytes
// all equal `fill`.
inline QString ed25519Key(char fill)
{
    const QByteArray blob = QByteArray::fromHex("0000000b") + QByteArray("ssh-ed25519") + QByteArray::fromHex("00000020")
                            + QByteArray(32, fill);
    return QStringLiteral("ssh-ed25519 ") + QString::fromLatin1(blob.toBase64());
}

inline const QUuid savedID{QStringLiteral("{6f1c2a9e-3b4d-4e5f-8a6b-7c8d9e0f1a2b}")};
inline const QUuid otherSavedID{QStringLiteral("{0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d}")};

// Two saved instruments: one with the key ed25519Key('A') at a name written
// in mixed case with a trailing dot, one at an IPv6 address.
inline QList<MPCDevice> savedList(const QString &fingerprintOfA)
{
    MPCDevice local;
    local.id = savedID;
    local.name = QStringLiteral("Studio MPC");
    local.host = QStringLiteral("MPC-Key61.Local.");
    local.port = 22;
    local.username = QStringLiteral("root");
    local.discoveryID = QStringLiteral("MPC Key 61._ssh._tcp.local.");
    local.fingerprint = fingerprintOfA;
    MPCDevice other = local;
    other.id = otherSavedID;
    other.name = QStringLiteral("Stage MPC");
    other.host = QStringLiteral("fe80::1");
    other.port = 2222;
    other.username = QStringLiteral("admin");
    other.discoveryID.reset();
    other.fingerprint = QStringLiteral("SHA256:bm90IHRoZSBrZXkgb2YgdGhpcyBpbnN0cnVtZW50AAA");
    return {local, other};
}

// A request as the installer writes it. `keyPath` absent: password login.
inline QByteArray request(const MPCDevice &device, const QString &publicKey, const QString &password,
                          bool rememberPassword, int schema = 1)
{
    QJsonObject profile{
        {QStringLiteral("id"), device.id.toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("name"), device.name},
        {QStringLiteral("host"), device.host},
        {QStringLiteral("port"), device.port},
        {QStringLiteral("username"), device.username},
        {QStringLiteral("hostFingerprint"), device.fingerprint},
        {QStringLiteral("rememberPassword"), rememberPassword},
    };
    if (device.keyPath)
        profile.insert(QStringLiteral("keyPath"), *device.keyPath);
    return QJsonDocument(QJsonObject{
                             {QStringLiteral("schema"), schema},
                             {QStringLiteral("profile"), profile},
                             {QStringLiteral("publicKey"), publicKey},
                             {QStringLiteral("password"), password},
                         })
        .toJson(QJsonDocument::Compact);
}

// Inputs a step away from many refusals: accepted key and password logins,
// an IPv6 address, against the saved list a re-import of a saved record,
// its address written another way with its own key and another port with
// another key, and near misses (schema 2, another key at a saved address).
inline std::vector<QByteArray> seeds()
{
    const QString keyA = ed25519Key('A'), keyB = ed25519Key('B');
    const QString a = MPCHostKey(keyA).fingerprint(), b = MPCHostKey(keyB).fingerprint();
    const QByteArray empty(1, '\x00'), withSaved(1, '\x01');
    const auto device = [](const QUuid &id, const QString &name, const QString &host, int port, const QString &user,
                           const QString &fingerprint, const std::optional<QString> &keyPath = std::nullopt) {
        MPCDevice d;
        d.id = id;
        d.name = name;
        d.host = host;
        d.port = port;
        d.username = user;
        d.fingerprint = fingerprint;
        d.keyPath = keyPath;
        return d;
    };
    const QUuid fresh{QStringLiteral("{c0ffee00-1234-4abc-8def-0123456789ab}")};
    return {
        empty + request(device(fresh, QStringLiteral("Studio MPC"), QStringLiteral("192.168.1.20"), 22,
                               QStringLiteral("root"), b, QStringLiteral("/etc/passwd")),
                        keyB, QString(), true),
        empty + request(device(fresh, QStringLiteral("MPC Key 61"), QStringLiteral("mpc-key61.local"), 22,
                               QStringLiteral("root"), b),
                        keyB, QStringLiteral("secret"), true),
        empty + request(device(fresh, QStringLiteral("  Stage MPC \n"), QStringLiteral("fe80::1"), 2222,
                               QStringLiteral("admin_1"), b),
                        keyB, QString(), false),
        withSaved + request(device(savedID, QStringLiteral("Studio"), QStringLiteral("mpc-key61.local"), 22,
                                   QStringLiteral("root"), a),
                            keyA, QStringLiteral("pa ss"), false),
        withSaved + request(device(fresh, QStringLiteral("Same MPC"), QStringLiteral("MPC-KEY61.LOCAL"), 22,
                                   QStringLiteral("root"), a),
                            keyA, QString(), true),
        withSaved + request(device(fresh, QStringLiteral("Other port"), QStringLiteral("mpc-key61.local"), 2222,
                                   QStringLiteral("root"), b),
                            keyB, QString(), true),
        empty + request(device(fresh, QStringLiteral("Studio MPC"), QStringLiteral("10.0.0.2"), 22,
                               QStringLiteral("root"), b),
                        keyB, QString(), true, 2),
        withSaved + request(device(fresh, QStringLiteral("Stage"), QStringLiteral("FE80:0::1"), 2222,
                                   QStringLiteral("admin"), b),
                            keyB, QString(), true),
    };
}

}
