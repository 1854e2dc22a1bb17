#pragma once

#include "MPCDevice.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// How /usr/bin/ssh reaches one instrument: the checked address and picture
// settings, turned into ssh's argument list (every option fixed, no user
// configuration, the host key checked against the instrument's own
// known-hosts file), the askpass environment and the remote launch script.
class SSHConfiguration
{
public:
    static constexpr int defaultDuration = 43200; // seconds: 12 hours
    static constexpr qint64 maximumHelperBytes = 8 * 1024 * 1024;

    // Throws "Проверь адрес MPC, порт и частоту кадров" unless the host is a
    // letter or digit followed by up to 252 letters, digits, dots, colons or
    // hyphens, the port is 1…65535 and fps is 5, 10 or 15.
    SSHConfiguration(const QString &host, int port, int fps, bool showTouches,
                     const std::optional<MPCDevice> &device = std::nullopt);

    const QString &host() const { return m_host; }
    int port() const { return m_port; }
    int fps() const { return m_fps; }
    bool showTouches() const { return m_showTouches; }
    const std::optional<MPCDevice> &device() const { return m_device; }

    // The building block: key login with `key`, or password login. Throws
    // when either path holds "${", which ssh would expand and cannot be told
    // to take literally ("%" is passed escaped), and "Выбери MPC и настрой
    // подключение в списке устройств." when one is empty or holds a NUL.
    QStringList arguments(const QString &key, const QString &knownHosts, bool password) const;
    // The complete list up to the destination for this configuration's
    // device; the caller appends the remote command as one more argument.
    // Throws "Выбери MPC и настрой подключение в списке устройств." when there
    // is no device, it is for another host or port, its user name is not a
    // plain account name, or its known-hosts file is missing or not the
    // user's alone (a link, another owner, writable by others, or in a folder
    // others may write), and as `arguments` does for a path it refuses.
    QStringList trustedArguments() const;
    // Entries to set over the application's own environment: empty for key
    // login (and without a device), the five askpass variables otherwise.
    QMap<QString, QString> environment() const;

    // The script ssh runs on the instrument. Nothing when an argument breaks
    // its contract: `hash` 64 hexadecimal digits, `session` hexadecimal
    // digits, 1 ≤ helperBytes ≤ 8 MiB, 1 ≤ duration ≤ 43200.
    std::optional<QString> remoteScript(const QString &hash, const QString &session, qint64 helperBytes,
                                        int duration = defaultDuration) const;

private:
    QString m_host;
    int m_port;
    int m_fps;
    bool m_showTouches;
    std::optional<MPCDevice> m_device;
};
