#include "devices/MPCDeviceStore.h"
#include "devices/MPCFirmware.h"
#include "devices/SSHConfiguration.h"
#include "core/SL.h"
#include "core/ScreenError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "QtPrinters.h"
#include "Thrown.h"

#include <gtest/gtest.h>

namespace {

const QString invalidMessage = QStringLiteral("Проверь адрес MPC, порт и частоту кадров");
const QString deviceMessage = QStringLiteral("Выбери MPC и настрой подключение в списке устройств.");

QString expandedPathMessage(const QString &path)
{
    return SL::tr(QStringLiteral("В пути «{0}» есть «${»: ssh принял бы это за переменную окружения. Перенеси файл "
                                 "в другую папку."),
                  path);
}

// Runs /usr/bin/ssh; its exit code and standard error.
std::pair<int, QString> runSsh(const QStringList &arguments)
{
    QProcess ssh;
    ssh.setProcessChannelMode(QProcess::SeparateChannels);
    ssh.start(QStringLiteral("/usr/bin/ssh"), arguments);
    ssh.closeWriteChannel();
    if (!ssh.waitForFinished(20000))
        ssh.kill();
    ssh.waitForFinished();
    return {ssh.exitCode(), QString::fromLocal8Bit(ssh.readAllStandardOutput() + ssh.readAllStandardError())};
}

// A loopback port that accepts connections and closes them after a moment:
// ssh gets as far as loading its identity files, then gives up.
class ClosingListener
{
public:
    ClosingListener()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_socket, 8) != 0
            || ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                const int connection = ::accept(m_socket, nullptr, nullptr);
                if (connection < 0)
                    return;
                ::usleep(300000);
                ::close(connection);
            }
        });
    }
    ~ClosingListener()
    {
        ::shutdown(m_socket, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_socket);
    }
    int port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
    std::thread m_thread;
};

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
        "-F", "/dev/null", "-T", "-p", "2222", "-o", "IdentityFile=\"/keys/id\"",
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

TEST(SSHConfiguration, FilePathsAreQuotedAndEscapedForSsh)
{
    // Backslash and quote for the option parser, "%" for token expansion;
    // "$" and braces alone are not expanded.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("/a b/c\\d\"e"), QStringLiteral("\"/a b/c\\\\d\\\"e\"")},
        {QStringLiteral("/k/50%/%h%%"), QStringLiteral("\"/k/50%%/%%h%%%%\"")},
        {QStringLiteral("/k/$HOME/{x}$/{"), QStringLiteral("\"/k/$HOME/{x}$/{\"")},
    };
    for (const auto &[path, value] : cases) {
        const QStringList list = SSHConfiguration(QStringLiteral("mpc"), 22, 10, true).arguments(path, path, false);
        EXPECT_EQ(list.count(QStringLiteral("UserKnownHostsFile=") + value), 1) << path.toStdString();
        EXPECT_EQ(list.mid(5, 2), QStringList({QStringLiteral("-o"), QStringLiteral("IdentityFile=") + value}))
            << path.toStdString();
    }
}

TEST(SSHConfiguration, PathsSshWouldTakeForVariablesAreRefused)
{
    const SSHConfiguration configuration(QStringLiteral("mpc"), 22, 10, true);
    const QString expanded = QStringLiteral("/home/${USER}/id");
    EXPECT_EQ(thrownMessage([&] { configuration.arguments(expanded, QStringLiteral("/k/h"), false); }),
              expandedPathMessage(expanded));
    EXPECT_EQ(thrownMessage([&] { configuration.arguments(QStringLiteral("/dev/null"), expanded, true); }),
              expandedPathMessage(expanded));

    MPCDevice d = device();
    pinSomething(d);
    d.keyPath = QStringLiteral("/keys/a${b");
    EXPECT_EQ(thrownMessage([&] { SSHConfiguration(d.host, d.port, 10, true, d).trustedArguments(); }),
              expandedPathMessage(*d.keyPath));
}

TEST(SSHConfiguration, SshReadsTheVeryFilesNamed)
{
    // Real files in folders whose names ssh would otherwise expand: ssh -G
    // reports the known-hosts file it will read, and at a connection it logs
    // the identity file it loaded (an ed25519 key is type 3).
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ClosingListener listener;
    ASSERT_GT(listener.port(), 0);
    for (const QString folder : {QStringLiteral("50%"), QStringLiteral("x%hy"), QStringLiteral("p%%q"),
                                 QStringLiteral("$HOME"), QStringLiteral("two words")}) {
        SCOPED_TRACE(folder.toStdString());
        const QString dir = root.filePath(folder);
        ASSERT_TRUE(QDir().mkpath(dir));
        const QString key = dir + QStringLiteral("/id"), knownHosts = dir + QStringLiteral("/known_hosts");
        ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/bin/ssh-keygen"),
                                    {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                     QStringLiteral("-N"), QString(), QStringLiteral("-f"), key}),
                  0);
        const QStringList arguments =
            SSHConfiguration(QStringLiteral("127.0.0.1"), listener.port(), 10, false).arguments(key, knownHosts, false);

        auto [code, text] = runSsh(QStringList{QStringLiteral("-G")} + arguments);
        ASSERT_EQ(code, 0) << text.toStdString();
        EXPECT_TRUE(text.split(u'\n').contains(QStringLiteral("userknownhostsfile ") + knownHosts))
            << text.toStdString();

        std::tie(code, text) = runSsh(QStringList{QStringLiteral("-v")} + arguments << QStringLiteral("true"));
        text.remove(u'\r');
        EXPECT_TRUE(text.contains(QStringLiteral("identity file ") + key + QStringLiteral(" type 3\n")))
            << text.toStdString();
    }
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
    EXPECT_EQ(list.mid(5, 2), QStringList({"-o", "IdentityFile=\"/dev/null\""}));
    EXPECT_TRUE(list.contains(QStringLiteral("NumberOfPasswordPrompts=1")));
    EXPECT_TRUE(list.contains(QStringLiteral("UserKnownHostsFile=\"") + d.knownHosts() + u'"'));
    for (const QString &item : list)
        EXPECT_FALSE(item.startsWith(QStringLiteral("root@"))) << item.toStdString();

    d.keyPath = QStringLiteral("/keys/id_ed25519");
    list = SSHConfiguration(d.host, d.port, 10, true, d).trustedArguments();
    ASSERT_EQ(list.size(), 7 + 38 + 5);
    EXPECT_EQ(list.mid(5, 2), QStringList({"-o", "IdentityFile=\"/keys/id_ed25519\""}));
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
        R"s(if dd if=/dev/null of=/dev/null iflag=fullblock 2>/dev/null; then)s",
        R"s(  dd bs=4242 count=1 iflag=fullblock 2>/dev/null > "$WORK/capture")s",
        R"s(else)s",
        R"s(  dd bs=1 count=4242 2>/dev/null > "$WORK/capture")s",
        R"s(fi)s",
        R"s([ "$(wc -c < "$WORK/capture")" -eq 4242 ])s",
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

TEST(SSHConfiguration, RemoteScriptTakesExactlyTheAgentsBytesAndLeavesTheRest)
{
    // The script's upload lines on this machine's sh and dd, with the input
    // records in the same pipe right behind the agent: dd as it is, one that
    // refuses the full-block flag, and one that ignores it and stops short.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const qint64 size = 200000; // over a pipe's capacity, so one plain read cannot take it all
    QByteArray agent(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        agent[i] = char((i * 2654435761u) >> 13);
    const QByteArray records("\x06\x03\x00\x00\x00\x01\x10\x00\x20\x00", 10);

    const QString script = *SSHConfiguration(QStringLiteral("mpc"), 22, 10, false)
                                .remoteScript(QString(64, u'0'), QStringLiteral("ab"), size);
    const QStringList lines = script.split(u'\n');
    const qsizetype first = lines.indexOf(QRegularExpression(QStringLiteral("^if dd .*")));
    const qsizetype last = lines.indexOf(QRegularExpression(QStringLiteral("^\\[ \"\\$\\(wc -c .*")));
    ASSERT_GE(first, 0);
    ASSERT_GT(last, first);
    const QString upload = QStringLiteral("set -eu\nWORK=$1\n") + lines.mid(first, last - first + 1).join(u'\n')
                           + QStringLiteral("\ncat");

    auto wrapper = [&](const QString &name, const QString &body) {
        QDir().mkpath(dir.filePath(name));
        QFile file(dir.filePath(name + QStringLiteral("/dd")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("#!/bin/sh\n" + body + "\n").toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return dir.filePath(name);
    };
    struct Case
    {
        const char *name;
        QString path; // in front of PATH
        bool whole;   // the agent arrives whole and the records are left for it
    };
    const Case cases[] = {
        {"this machine's dd", QString(), true},
        {"dd without the flag",
         wrapper(QStringLiteral("refusing"),
                 QStringLiteral("case \"$*\" in *fullblock*) echo 'dd: unknown operand' >&2; exit 1;; esac\n"
                                "exec /bin/dd \"$@\"")),
         true},
        {"dd that ignores the flag",
         wrapper(QStringLiteral("ignoring"),
                 QStringLiteral("for a; do shift; [ \"$a\" = iflag=fullblock ] || set -- \"$@\" \"$a\"; done\n"
                                "exec /bin/dd \"$@\"")),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString work = dir.filePath(QStringLiteral("work-") + QString::number(&c - cases));
        ASSERT_TRUE(QDir().mkpath(work));
        QProcess shell;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!c.path.isEmpty())
            environment.insert(QStringLiteral("PATH"), c.path + u':' + environment.value(QStringLiteral("PATH")));
        shell.setProcessEnvironment(environment);
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), upload, QStringLiteral("sh"), work});
        ASSERT_TRUE(shell.waitForStarted());
        shell.write(agent + records);
        shell.closeWriteChannel();
        ASSERT_TRUE(shell.waitForFinished(30000));
        const QByteArray rest = shell.readAllStandardOutput();
        QFile received(work + QStringLiteral("/capture"));
        ASSERT_TRUE(received.open(QIODevice::ReadOnly));
        if (c.whole) {
            EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
            EXPECT_TRUE(received.readAll() == agent);
            EXPECT_EQ(rest.toHex().toStdString(), records.toHex().toStdString());
        } else {
            // Short of the agent: the script stops before anything else reads the pipe.
            EXPECT_NE(shell.exitCode(), 0);
            EXPECT_LT(received.size(), size);
            EXPECT_TRUE(rest.isEmpty());
        }
    }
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
