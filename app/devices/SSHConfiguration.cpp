#include "SSHConfiguration.h"

#include "core/AppResources.h"
#include "MPCFirmware.h"
#include "core/SL.h"
#include "core/ScreenError.h"
#include "UUIDText.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool matchesWhole(const QString &pattern, const QString &text)
{
    const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern));
    return expression.match(text).hasMatch();
}

bool isHex(const QString &text)
{
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return !text.isEmpty();
}

// ssh parses an option value in double quotes with backslash escapes.
QString quotedOptionValue(QString path)
{
    path.replace(u'\\', QStringLiteral("\\\\"));
    path.replace(u'"', QStringLiteral("\\\""));
    return u'"' + path + u'"';
}

[[noreturn]] void deviceNotSetUp()
{
    throw ScreenError::invalid(SL::tr(QStringLiteral("Выбери MPC и настрой подключение в списке устройств.")));
}

// A file path as the value of IdentityFile or UserKnownHostsFile. ssh expands
// "%" tokens and "${NAME}" in both; "%%" stands for a literal "%", but
// nothing spells a literal "${", so such a path is refused. So is a path with
// a NUL, which would end ssh's argument early and name another file, and an
// empty one, which names none.
QString filePathValue(const QString &path)
{
    if (path.isEmpty() || path.contains(QChar(0)))
        deviceNotSetUp();
    if (path.contains(QStringLiteral("${")))
        throw ScreenError::invalid(SL::tr(QStringLiteral("В пути «{0}» есть «${»: ssh принял бы это за переменную "
                                                         "окружения. Перенеси файл в другую папку."),
                                          path));
    QString literal = path;
    literal.replace(u'%', QStringLiteral("%%"));
    return quotedOptionValue(literal);
}

// The known-hosts file is all ssh goes by when it accepts the instrument's
// key, so it counts only while it is the user's alone: a regular file (a link
// could lead to any file) that neither the file nor its folder lets anyone
// else write.
bool isUsersAlone(const QString &knownHosts)
{
    const uid_t user = ::geteuid();
    struct stat file;
    struct stat folder;
    return ::lstat(QFile::encodeName(knownHosts).constData(), &file) == 0 && S_ISREG(file.st_mode)
           && file.st_uid == user && (file.st_mode & (S_IWGRP | S_IWOTH)) == 0
           && ::stat(QFile::encodeName(QFileInfo(knownHosts).absolutePath()).constData(), &folder) == 0
           && folder.st_uid == user && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

SSHConfiguration::SSHConfiguration(const QString &host, int port, int fps, bool showTouches,
                                   const std::optional<MPCDevice> &device)
    : m_host(host), m_port(port), m_fps(fps), m_showTouches(showTouches), m_device(device)
{
    const bool valid = matchesWhole(QStringLiteral("[A-Za-z0-9][A-Za-z0-9.:-]{0,252}"), host) && port >= 1
                       && port <= 65535 && (fps == 5 || fps == 10 || fps == 15);
    if (!valid)
        throw ScreenError::invalid(SL::tr(QStringLiteral("Проверь адрес MPC, порт и частоту кадров")));
}

QStringList SSHConfiguration::arguments(const QString &key, const QString &knownHosts, bool password) const
{
    const QString yesNo = password ? QStringLiteral("yes") : QStringLiteral("no");
    // The key as an option rather than -i: ssh checks an -i path as written
    // but reads it after expanding it, and when the check fails it quietly
    // offers the user's default keys instead.
    QStringList list{QStringLiteral("-F"), QStringLiteral("/dev/null"), QStringLiteral("-T"),
                     QStringLiteral("-p"), QString::number(m_port),     QStringLiteral("-o"),
                     QStringLiteral("IdentityFile=") + filePathValue(key)};
    const QStringList options{
        QStringLiteral("StrictHostKeyChecking=yes"),
        QStringLiteral("UserKnownHostsFile=") + filePathValue(knownHosts),
        QStringLiteral("GlobalKnownHostsFile=/dev/null"),
        QStringLiteral("UpdateHostKeys=no"),
        QStringLiteral("ControlMaster=no"),
        QStringLiteral("ControlPath=none"),
        QStringLiteral("ControlPersist=no"),
        QStringLiteral("VerifyHostKeyDNS=no"),
        QStringLiteral("KnownHostsCommand=none"),
        QStringLiteral("ForwardAgent=no"),
        QStringLiteral("ForwardX11=no"),
        QStringLiteral("BatchMode=") + (password ? QStringLiteral("no") : QStringLiteral("yes")),
        QStringLiteral("PasswordAuthentication=") + yesNo,
        QStringLiteral("KbdInteractiveAuthentication=") + yesNo,
        QStringLiteral("IdentitiesOnly=yes"),
        QStringLiteral("ConnectTimeout=8"),
        QStringLiteral("ServerAliveInterval=5"),
        QStringLiteral("ServerAliveCountMax=2"),
        QStringLiteral("ClearAllForwardings=yes"),
    };
    for (const QString &option : options)
        list << QStringLiteral("-o") << option;
    if (password) {
        list << QStringLiteral("-o") << QStringLiteral("PubkeyAuthentication=no") << QStringLiteral("-o")
             << QStringLiteral("PreferredAuthentications=password,keyboard-interactive") << QStringLiteral("-o")
             << QStringLiteral("NumberOfPasswordPrompts=1");
    }
    list << QStringLiteral("root@") + m_host;
    return list;
}

QStringList SSHConfiguration::trustedArguments() const
{
    if (!m_device || m_device->host != m_host || m_device->port != m_port
        || !matchesWhole(QStringLiteral("[a-zA-Z_][a-zA-Z0-9_-]{0,31}"), m_device->username)
        || !isUsersAlone(m_device->knownHosts()))
        deviceNotSetUp();
    const bool password = !m_device->keyPath.has_value();
    QStringList list = arguments(m_device->keyPath.value_or(QStringLiteral("/dev/null")), m_device->knownHosts(),
                                 password);
    list.removeLast();
    // The host key is looked up under the alias; the user comes only from -l
    // and the destination is the bare host, so no part of it is read as a user.
    list << QStringLiteral("-o") << QStringLiteral("HostKeyAlias=") + m_device->alias() << QStringLiteral("-l")
         << m_device->username << m_host;
    return list;
}

QMap<QString, QString> SSHConfiguration::environment() const
{
    if (!m_device || m_device->keyPath)
        return {};
    return {
        {QStringLiteral("SSH_ASKPASS"), AppResources::executablePath()},
        {QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force")},
        {QStringLiteral("ZQ_MPC_ASKPASS"), QStringLiteral("1")},
        {QStringLiteral("ZQ_MPC_REQUEST_OWNER"), QString::number(::getpid())},
        {QStringLiteral("ZQ_MPC_PASSWORD_ID"), UUIDText::upper(m_device->passwordID.value_or(m_device->id))},
    };
}

std::optional<QString> SSHConfiguration::remoteScript(const QString &hash, const QString &session,
                                                      qint64 helperBytes, int duration) const
{
    // Only checked hexadecimal text and integers are written into the script.
    if (hash.size() != 64 || !isHex(hash) || !isHex(session) || duration < 1 || duration > defaultDuration
        || helperBytes < 1 || helperBytes > maximumHelperBytes)
        return std::nullopt;
    const QStringList firmware = MPCFirmware::supportedDigests();
    const QStringList lines{
        QStringLiteral("set -eu"),
        QStringLiteral("umask 077"),
        QStringLiteral("[ \"$(uname -m)\" = armv7l ] || { echo 'Unsupported MPC architecture' >&2; exit 1; }"),
        QStringLiteral("actual=$(sha256sum /usr/bin/MPC)"),
        QStringLiteral("case \"${actual%% *}\" in"),
        QStringLiteral("  %1|%2) ;;").arg(firmware.at(0), firmware.at(1)),
        QStringLiteral("  *) echo 'Unsupported MPC firmware build' >&2; exit 1 ;;"),
        QStringLiteral("esac"),
        QStringLiteral("awk '$2==\"/run\" && $3==\"tmpfs\" {found=1} END {exit !found}' /proc/mounts"),
        QStringLiteral("WORK=/run/vantler-") + session,
        QStringLiteral("mkdir \"$WORK\""),
        QStringLiteral("child="),
        QStringLiteral("cleanup() { [ -z \"$child\" ] || kill \"$child\" 2>/dev/null || :; rm -f \"$WORK/capture\"; "
                       "rmdir \"$WORK\" 2>/dev/null || :; }"),
        QStringLiteral("trap cleanup EXIT HUP INT TERM"),
        // Exactly the agent's bytes and never one more, for input records may
        // follow them in the pipe: one block read to the full count where dd
        // can (busybox and GNU dd both can), else one byte per read. The probe
        // reads /dev/null only, so a dd that refuses it has consumed nothing;
        // one that ignores it may stop short, which the count check catches.
        QStringLiteral("if dd if=/dev/null of=/dev/null iflag=fullblock 2>/dev/null; then"),
        QStringLiteral("  dd bs=%1 count=1 iflag=fullblock 2>/dev/null > \"$WORK/capture\"").arg(helperBytes),
        QStringLiteral("else"),
        QStringLiteral("  dd bs=1 count=%1 2>/dev/null > \"$WORK/capture\"").arg(helperBytes),
        QStringLiteral("fi"),
        QStringLiteral("[ \"$(wc -c < \"$WORK/capture\")\" -eq %1 ]").arg(helperBytes),
        QStringLiteral("printf '%1  %s/capture\\n' \"$WORK\" | sha256sum -c - >&2").arg(hash),
        QStringLiteral("chmod 700 \"$WORK/capture\""),
        QStringLiteral("exec 3<&0"),
        QStringLiteral("\"$WORK/capture\" --fps %1 --duration %2 --show-touches %3 --control 1 <&3 &")
            .arg(m_fps)
            .arg(duration)
            .arg(m_showTouches ? 1 : 0),
        QStringLiteral("child=$!"),
        QStringLiteral("wait \"$child\""),
    };
    return lines.join(u'\n');
}
