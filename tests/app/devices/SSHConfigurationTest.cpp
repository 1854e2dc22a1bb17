#include "devices/MPCDeviceStore.h"
#include "devices/MPCFirmware.h"
#include "devices/SSHConfiguration.h"
#include "stream/ScreenError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include "QtPrinters.h"
#include "Thrown.h"

#include <gtest/gtest.h>

namespace {

const QString invalidMessage = QStringLiteral("Проверь адрес MPC, порт и частоту кадров");
const QString deviceMessage = QStringLiteral("Выбери MPC и настрой подключение в списке устройств.");

MPCDevice device(const QString &host = QStringLiteral("mpc.local"), int port = 22)
{
    return MPCDevice{QUuid::fromString(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")),
                     QStringLiteral("Studio"), host, port, QStringLiteral("root"), std::nullopt,
                     QStringLiteral("SHA256:x"), std::nullopt, true, std::nullopt};
}

void pinSomething(const MPCDevice &d)
{
    QDir().mkpath(MPCDeviceStore::directory());
    QFile file(d.knownHosts());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x\n");
}

} // namespace

TEST(SSHConfiguration, ValidatesHostPortAndFrameRate)
{
    struct Case
    {
        QString host;
        int port;
        int fps;
        bool valid;
    };
    const QString longest = QStringLiteral("a") + QString(252, u'b');
    const Case cases[] = {
        {QStringLiteral("mpc.local"), 22, 5, true},
        {QStringLiteral("mpc.local"), 22, 10, true},
        {QStringLiteral("mpc.local"), 22, 15, true},
        {QStringLiteral("mpc.local"), 22, 0, false},
        {QStringLiteral("mpc.local"), 22, 1, false},
        {QStringLiteral("mpc.local"), 22, 6, false},
        {QStringLiteral("mpc.local"), 22, 20, false},
        {QStringLiteral("mpc.local"), 22, 30, false},
        {QStringLiteral("mpc.local"), 22, -10, false},
        {QStringLiteral("mpc.local"), 0, 10, false},
        {QStringLiteral("mpc.local"), 1, 10, true},
        {QStringLiteral("mpc.local"), 65535, 10, true},
        {QStringLiteral("mpc.local"), 65536, 10, false},
        {longest, 22, 10, true},
        {longest + u'c', 22, 10, false},
        {QStringLiteral("-oProxyCommand=x"), 22, 10, false},
        {QStringLiteral(".mpc"), 22, 10, false},
        {QStringLiteral(":1"), 22, 10, false},
        {QStringLiteral("mpc local"), 22, 10, false},
        {QStringLiteral("root@mpc"), 22, 10, false},
        {QStringLiteral("mpc\n"), 22, 10, false},
        {QString(), 22, 10, false},
        {QStringLiteral("fe80::1ff:fe23:4567:890a"), 22, 10, true},
        {QStringLiteral("192.168.1.20"), 22, 10, true},
    };
    for (const Case &c : cases) {
        const QString message = thrownMessage([&] { SSHConfiguration(c.host, c.port, c.fps, true); });
        EXPECT_EQ(message, c.valid ? QString() : invalidMessage) << c.host.toStdString() << ':' << c.port
                                                                 << " fps " << c.fps;
    }
}

TEST(SSHConfiguration, KeyLoginArguments)
{
    const SSHConfiguration configuration(QStringLiteral("mpc.local"), 2222, 10, true);
    const QStringList expected{
        "-F", "/dev/null", "-T", "-p", "2222", "-i", "/keys/id",
        "-o", "StrictHostKeyChecking=yes",
        "-o", "UserKnownHostsFile=\"/k/h\"",
        "-o", "GlobalKnownHostsFile=/dev/null",
        "-o", "UpdateHostKeys=no",
        "-o", "ControlMaster=no",
        "-o", "ControlPath=none",
        "-o", "ControlPersist=no",
        "-o", "VerifyHostKeyDNS=no",
        "-o", "KnownHostsCommand=none",
        "-o", "ForwardAgent=no",
        "-o", "ForwardX11=no",
        "-o", "BatchMode=yes",
        "-o", "PasswordAuthentication=no",
        "-o", "KbdInteractiveAuthentication=no",
        "-o", "IdentitiesOnly=yes",
        "-o", "ConnectTimeout=8",
        "-o", "ServerAliveInterval=5",
        "-o", "ServerAliveCountMax=2",
        "-o", "ClearAllForwardings=yes",
        "root@mpc.local",
    };
    EXPECT_EQ(configuration.arguments("/keys/id", "/k/h", false), expected);
}

TEST(SSHConfiguration, PasswordLoginArguments)
{
    const QStringList list =
        SSHConfiguration(QStringLiteral("mpc.local"), 22, 10, true).arguments("/dev/null", "/k/h", true);
    ASSERT_EQ(list.size(), 7 + 38 + 6 + 1);
    EXPECT_EQ(list.mid(29, 6), QStringList({"-o", "BatchMode=no", "-o", "PasswordAuthentication=yes", "-o",
                                            "KbdInteractiveAuthentication=yes"}));
    EXPECT_EQ(list.mid(45), QStringList({"-o", "PubkeyAuthentication=no", "-o",
                                         "PreferredAuthentications=password,keyboard-interactive", "-o",
                                         "NumberOfPasswordPrompts=1", "root@mpc.local"}));
}

TEST(SSHConfiguration, KnownHostsPathIsQuotedAndEscaped)
{
    const QStringList list = SSHConfiguration(QStringLiteral("mpc"), 22, 10, true)
                                 .arguments("/dev/null", QStringLiteral("/a b/c\\d\"e"), false);
    EXPECT_EQ(list.count(QStringLiteral("UserKnownHostsFile=\"/a b/c\\\\d\\\"e\"")), 1);
}

TEST(SSHConfiguration, TrustedArgumentsForPasswordAndKeyLogin)
{
    MPCDevice d = device();
    pinSomething(d);
    QStringList list = SSHConfiguration(d.host, d.port, 10, true, d).trustedArguments();
    const QStringList tail{"-o", "HostKeyAlias=zq-mpc-e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "-l", "root",
                           "mpc.local"};
    ASSERT_EQ(list.size(), 7 + 38 + 6 + 5);
    EXPECT_EQ(list.mid(list.size() - 5), tail);
    EXPECT_EQ(list.mid(5, 2), QStringList({"-i", "/dev/null"}));
    EXPECT_TRUE(list.contains(QStringLiteral("NumberOfPasswordPrompts=1")));
    EXPECT_TRUE(list.contains(QStringLiteral("UserKnownHostsFile=\"") + d.knownHosts() + u'"'));
    for (const QString &item : list)
        EXPECT_FALSE(item.startsWith(QStringLiteral("root@"))) << item.toStdString();

    d.keyPath = QStringLiteral("/keys/id_ed25519");
    list = SSHConfiguration(d.host, d.port, 10, true, d).trustedArguments();
    ASSERT_EQ(list.size(), 7 + 38 + 5);
    EXPECT_EQ(list.mid(5, 2), QStringList({"-i", "/keys/id_ed25519"}));
    EXPECT_TRUE(list.contains(QStringLiteral("BatchMode=yes")));
    EXPECT_FALSE(list.contains(QStringLiteral("PubkeyAuthentication=no")));
    EXPECT_EQ(list.mid(list.size() - 5), tail);
}

TEST(SSHConfiguration, TrustedArgumentsRefuseADeviceThatDoesNotFit)
{
    const MPCDevice pinned = device();
    pinSomething(pinned);
    struct Case
    {
        const char *what;
        std::function<void(MPCDevice &)> change;
        QString host;
        int port;
    };
    const Case cases[] = {
        {"host differs in case", [](MPCDevice &) {}, QStringLiteral("MPC.local"), 22},
        {"port differs", [](MPCDevice &) {}, QStringLiteral("mpc.local"), 2222},
        {"user name with a space", [](MPCDevice &d) { d.username = QStringLiteral("a b"); }, "mpc.local", 22},
        {"user name starts with a hyphen", [](MPCDevice &d) { d.username = QStringLiteral("-oX"); }, "mpc.local", 22},
        {"user name too long", [](MPCDevice &d) { d.username = QString(33, u'a'); }, "mpc.local", 22},
        {"no known-hosts file", [](MPCDevice &d) { d.id = QUuid::createUuid(); }, "mpc.local", 22},
    };
    for (const Case &c : cases) {
        MPCDevice d = pinned;
        c.change(d);
        EXPECT_EQ(thrownMessage([&] { SSHConfiguration(c.host, c.port, 10, true, d).trustedArguments(); }), deviceMessage)
            << c.what;
    }
    EXPECT_EQ(thrownMessage([] { SSHConfiguration(QStringLiteral("mpc.local"), 22, 10, true).trustedArguments(); }),
              deviceMessage);
    MPCDevice longest = pinned;
    longest.username = u'_' + QString(31, u'a');
    EXPECT_EQ(SSHConfiguration(longest.host, 22, 10, true, longest).trustedArguments().at(54), longest.username);
}

TEST(SSHConfiguration, Environment)
{
    MPCDevice d = device();
    QMap<QString, QString> environment = SSHConfiguration(d.host, d.port, 10, true, d).environment();
    const QMap<QString, QString> expected{
        {"SSH_ASKPASS", QCoreApplication::applicationFilePath()},
        {"SSH_ASKPASS_REQUIRE", "force"},
        {"ZQ_MPC_ASKPASS", "1"},
        {"ZQ_MPC_REQUEST_OWNER", QString::number(QCoreApplication::applicationPid())},
        {"ZQ_MPC_PASSWORD_ID", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
    };
    EXPECT_EQ(environment, expected);

    d.passwordID = QUuid::fromString(QStringLiteral("0b5c6a3e-9f0d-4c1e-8a2b-3c4d5e6f7a8b"));
    environment = SSHConfiguration(d.host, d.port, 10, true, d).environment();
    EXPECT_EQ(environment.value("ZQ_MPC_PASSWORD_ID"), QStringLiteral("0B5C6A3E-9F0D-4C1E-8A2B-3C4D5E6F7A8B"));

    d.keyPath = QStringLiteral("/keys/id");
    EXPECT_TRUE(SSHConfiguration(d.host, d.port, 10, true, d).environment().isEmpty());
    EXPECT_TRUE(SSHConfiguration(d.host, d.port, 10, true).environment().isEmpty());
}

TEST(SSHConfiguration, RemoteScriptLines)
{
    const QString hash(64, u'a');
    const QStringList firmware = MPCFirmware::supportedDigests();
    const QString script =
        *SSHConfiguration(QStringLiteral("mpc"), 22, 15, false).remoteScript(hash, QStringLiteral("0123abcd"), 4242);
    const QStringList expected{
        R"s(set -eu)s",
        R"s(umask 077)s",
        R"s([ "$(uname -m)" = armv7l ] || { echo 'Unsupported MPC architecture' >&2; exit 1; })s",
        R"s(actual=$(sha256sum /usr/bin/MPC))s",
        R"s(case "${actual%% *}" in)s",
        QStringLiteral("  ") + firmware[0] + u'|' + firmware[1] + QStringLiteral(") ;;"),
        R"s(  *) echo 'Unsupported MPC firmware build' >&2; exit 1 ;;)s",
        R"s(esac)s",
        R"s(awk '$2=="/run" && $3=="tmpfs" {found=1} END {exit !found}' /proc/mounts)s",
        R"s(WORK=/run/vantler-0123abcd)s",
        R"s(mkdir "$WORK")s",
        R"s(child=)s",
        R"s(cleanup() { [ -z "$child" ] || kill "$child" 2>/dev/null || :; rm -f "$WORK/capture"; rmdir "$WORK" 2>/dev/null || :; })s",
        R"s(trap cleanup EXIT HUP INT TERM)s",
        R"s(dd bs=1 count=4242 2>/dev/null > "$WORK/capture")s",
        QStringLiteral("printf '") + hash + QStringLiteral(R"s(  %s/capture\n' "$WORK" | sha256sum -c - >&2)s"),
        R"s(chmod 700 "$WORK/capture")s",
        R"s(exec 3<&0)s",
        R"s("$WORK/capture" --fps 15 --duration 43200 --show-touches 0 --control 1 <&3 &)s",
        R"s(child=$!)s",
        R"s(wait "$child")s",
    };
    EXPECT_EQ(script, expected.join(u'\n'));
    EXPECT_EQ(firmware.size(), 2);
    for (const QString &digest : firmware)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(digest).hasMatch());

    // The shell accepts it as a whole.
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-n"), QStringLiteral("-c"), script});
    ASSERT_TRUE(shell.waitForFinished());
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();

    const QString touches = *SSHConfiguration(QStringLiteral("mpc"), 22, 5, true)
                                 .remoteScript(hash, QStringLiteral("ab"), 1, 60);
    EXPECT_TRUE(touches.endsWith(
        QStringLiteral("\"$WORK/capture\" --fps 5 --duration 60 --show-touches 1 --control 1 <&3 &\nchild=$!\nwait \"$child\"")));
}

TEST(SSHConfiguration, RemoteScriptTakesOnlyCheckedValues)
{
    const SSHConfiguration configuration(QStringLiteral("mpc"), 22, 10, true);
    const QString hash(64, u'0');
    const QString session = QStringLiteral("00ff");
    EXPECT_TRUE(configuration.remoteScript(hash, session, 8 * 1024 * 1024, 43200));
    EXPECT_TRUE(configuration.remoteScript(QString(64, u'F'), session, 1, 1));
    EXPECT_FALSE(configuration.remoteScript(QString(63, u'0'), session, 10));
    EXPECT_FALSE(configuration.remoteScript(QString(65, u'0'), session, 10));
    EXPECT_FALSE(configuration.remoteScript(QString(63, u'0') + u'\'', session, 10));
    EXPECT_FALSE(configuration.remoteScript(hash, QString(), 10));
    EXPECT_FALSE(configuration.remoteScript(hash, QStringLiteral("ab; rm -rf /"), 10));
    EXPECT_FALSE(configuration.remoteScript(hash, QStringLiteral("../x"), 10));
    EXPECT_FALSE(configuration.remoteScript(hash, session, 0));
    EXPECT_FALSE(configuration.remoteScript(hash, session, 8 * 1024 * 1024 + 1));
    EXPECT_FALSE(configuration.remoteScript(hash, session, 10, 0));
    EXPECT_FALSE(configuration.remoteScript(hash, session, 10, 43201));
}
