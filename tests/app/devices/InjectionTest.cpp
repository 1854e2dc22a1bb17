// Hostile values through the public entry points: hosts and user names shaped
// like ssh options, shell metacharacters, line breaks, NUL bytes and overlong
// values in every field that reaches ssh's argument list, the remote launch
// script or the restart script; known-hosts files that are not the user's
// alone; a tampered agent digest. The proof that nothing ran is a marker file
// that a smuggled ProxyCommand, a remote command or a started ssh would have
// made; where ssh would act on a smuggled option, the real /usr/bin/ssh runs
// against a real sshd.
#include "devices/MPCApplicationRestart.h"
#include "devices/MPCConnectionTest.h"
#include "devices/MPCDeviceStore.h"
#include "devices/MPCHostKey.h"
#include "devices/MPCPairing.h"
#include "devices/OpenSSH.h"
#include "devices/SSHConfiguration.h"
#include "core/SL.h"
#include "stream/ScreenSession.h"

#include "EventLoop.h"
#include "QtPrinters.h"
#include "SshServer.h"
#include "Thrown.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString addressMessage = QStringLiteral("Проверь адрес MPC, порт и частоту кадров");
const QString deviceMessage = QStringLiteral("Выбери MPC и настрой подключение в списке устройств.");
const QString changedMessage = QStringLiteral("Ключ MPC изменился. Проверь устройство и его адрес.");

// Texts that would run `command` if any layer took them for an option or
// for shell syntax, each with a name for the failure report.
QList<std::pair<const char *, QString>> hostileTexts(const QString &command)
{
    return {
        {"an ssh option", QStringLiteral("-oProxyCommand=") + command},
        {"an ssh option and its value", QStringLiteral("-o ProxyCommand=") + command},
        {"an option after a host", QStringLiteral("mpc -oProxyCommand=") + command},
        {"the end of options", QStringLiteral("--")},
        {"a command separator", QStringLiteral("mpc;") + command},
        {"command substitution", QStringLiteral("$(") + command + u')'},
        {"backquotes", u'`' + command + u'`'},
        {"a pipe", QStringLiteral("mpc|") + command},
        {"quotes", QStringLiteral("mpc'\"; ") + command + QStringLiteral("; echo '")},
        {"a line break", QStringLiteral("mpc\n") + command},
        {"a carriage return", QStringLiteral("mpc\rProxyCommand=") + command},
        {"a NUL byte", QStringLiteral("mpc") + QChar(0) + QStringLiteral("-oProxyCommand=") + command},
        {"ssh's % tokens", QStringLiteral("mpc%h%n")},
        {"a user in the host", QStringLiteral("root@mpc")},
        {"overlong", QString(100000, u'a')},
        {"empty", QString()},
    };
}

MPCDevice deviceFor(const QString &host, int port, const std::optional<QString> &keyPath)
{
    return MPCDevice{QUuid::createUuid(), QStringLiteral("Studio"), host, port, QStringLiteral("root"),
                     std::nullopt, QStringLiteral("SHA256:x"), keyPath, false, std::nullopt};
}

// Runs a program to its end: its exit status, standard output and error.
struct Ran
{
    int code = -1;
    QString output;
};

Ran runProgram(const QString &program, const QStringList &arguments, const QStringList &environment = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!environment.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &entry : environment)
            env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        process.setProcessEnvironment(env);
    }
    process.start(program, arguments);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000))
        process.kill();
    process.waitForFinished();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAll())};
}

class Injection : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server = new SshServer();
        server->start();
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        marker = dir.filePath(QStringLiteral("ran"));
        touchMarker = QStringLiteral("touch ") + marker;
    }

    bool somethingRan() const { return QFile::exists(marker); }

    // A device pinned to the test server's real host key, key login.
    MPCDevice pinned(const std::optional<QString> &keyPath)
    {
        MPCDevice device = deviceFor(QStringLiteral("127.0.0.1"), server->port(), keyPath);
        store.pin(server->hostPublicKey(), device);
        return device;
    }

    // A stand-in for ssh that only leaves the marker: a session that starts
    // it has let ssh run.
    QString sshThatLeavesTheMarker()
    {
        const QString path = dir.filePath(QStringLiteral("ssh"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("#!/bin/sh\n: > '" + marker + "'\nexit 255\n").toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // A resources folder with an agent and the digest file `info`.
    QString resources(const QByteArray &info)
    {
        const QString folder = dir.filePath(QStringLiteral("resources"));
        QDir().mkpath(folder);
        QFile agent(folder + QStringLiteral("/vantler-capture"));
        EXPECT_TRUE(agent.open(QIODevice::WriteOnly));
        agent.write(agentBytes);
        QFile digest(folder + QStringLiteral("/Info.json"));
        EXPECT_TRUE(digest.open(QIODevice::WriteOnly));
        digest.write(info);
        return folder;
    }

    // Runs a session to its end; its end message.
    std::optional<QString> sessionEnd(const MPCDevice &device, const QString &resourcesFolder)
    {
        ScreenSession session(SSHConfiguration(device.host, device.port, 10, false, device), sshThatLeavesTheMarker(),
                              resourcesFolder);
        std::optional<std::optional<QString>> end;
        session.onEnd = [&](const std::optional<QString> &message) { end = message; };
        session.start();
        EXPECT_TRUE(runUntil([&] { return end.has_value(); }, 20000));
        return end.value_or(QStringLiteral("(no end)"));
    }

    QString agentDigestInfo() const
    {
        const QString digest =
            QString::fromLatin1(QCryptographicHash::hash(agentBytes, QCryptographicHash::Sha256).toHex());
        return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("ZQHelperSHA256"), digest}}).toJson());
    }

    static inline SshServer *server = nullptr;
    QTemporaryDir dir;
    QString marker;
    QString touchMarker;
    QSettings settings{dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
    MPCDeviceStore store{&settings};
    const QByteArray agentBytes = QByteArray("\x7f" "ELF agent ") + QByteArray(2000, 'a');
};

} // namespace

TEST_F(Injection, HostsGoNowhereButTheAddressMessage)
{
    // Every way a host reaches ssh, ssh-keyscan or the login form refuses it
    // before any program starts.
    for (const auto &[name, host] : hostileTexts(touchMarker)) {
        SCOPED_TRACE(name);
        EXPECT_EQ(thrownMessage([&] { SSHConfiguration(host, 22, 10, false); }), addressMessage);
        EXPECT_EQ(thrownMessage([&] { MPCHostKey::scan(host, server->port()); }), addressMessage);
        MPCLoginForm form = MPCLoginForm::initial(std::nullopt);
        form.name = QStringLiteral("Studio");
        form.host = host;
        form.port = QString::number(server->port());
        form.keyPath = server->clientKey();
        EXPECT_EQ(thrownMessage([&] { MPCPairing::recordFromLogin(form, std::nullopt, std::nullopt); }),
                  addressMessage);
        // A record that says so (a settings file edited by hand) reaches no further.
        const MPCDevice device = deviceFor(host, 22, server->clientKey());
        EXPECT_EQ(thrownMessage([&] { SSHConfiguration(device.host, device.port, 10, false, device); }),
                  addressMessage);
        EXPECT_EQ(thrownMessage([&] { MPCConnectionTest::run(device); }), addressMessage);
    }
    EXPECT_FALSE(somethingRan());
}

TEST_F(Injection, PortsAsTypedAreNumbersOrNothing)
{
    for (const QString &port :
         {QStringLiteral("22 -oProxyCommand=") + touchMarker, QStringLiteral("22;") + touchMarker,
          QStringLiteral("-22"), QStringLiteral("0x16"), QStringLiteral("22\n"), QStringLiteral("2") + QChar(0) + u'2',
          QString(1000, u'9'), QStringLiteral("65536")}) {
        SCOPED_TRACE(port.toStdString());
        MPCLoginForm form = MPCLoginForm::initial(std::nullopt);
        form.name = QStringLiteral("Studio");
        form.host = QStringLiteral("127.0.0.1");
        form.port = port;
        form.keyPath = server->clientKey();
        EXPECT_EQ(thrownMessage([&] { MPCPairing::recordFromLogin(form, std::nullopt, std::nullopt); }),
                  addressMessage);
    }
    EXPECT_FALSE(somethingRan());
}

TEST_F(Injection, UserNamesOtherThanAccountNamesStartNothing)
{
    QList<std::pair<const char *, QString>> names = hostileTexts(touchMarker);
    names.append({"33 characters", QString(33, u'r')});
    names.append({"a user and host", QStringLiteral("root@127.0.0.1")});
    for (const auto &[name, user] : names) {
        SCOPED_TRACE(name);
        MPCDevice device = pinned(server->clientKey());
        device.username = user;
        const SSHConfiguration configuration(device.host, device.port, 10, false, device);
        EXPECT_EQ(thrownMessage([&] { configuration.trustedArguments(); }), deviceMessage);
        EXPECT_EQ(thrownMessage([&] { MPCApplicationRestart restart(configuration); }), deviceMessage);
        EXPECT_EQ(thrownMessage([&] { MPCConnectionTest::run(device); }), deviceMessage);
        EXPECT_EQ(sessionEnd(device, resources(agentDigestInfo().toUtf8())), deviceMessage);
    }
    EXPECT_FALSE(somethingRan());
}

TEST_F(Injection, KeyPathsReachSshAsOneLiteralFileName)
{
    // The key path is the one value ssh does get from a record as it stands:
    // whatever it holds, ssh reads it as a file name and nothing else. ssh
    // really connects to a real server, so a smuggled ProxyCommand would run
    // and a login with any other key would run the remote command.
    const QString remote = QStringLiteral("touch ") + marker;
    for (const auto &[name, text] : hostileTexts(touchMarker)) {
        SCOPED_TRACE(name);
        const QString keyPath = text.startsWith(u'-') || text.isEmpty() ? text : dir.filePath(text);
        const MPCDevice device = pinned(keyPath);
        QStringList arguments;
        const QString thrown = thrownMessage([&] {
            arguments = SSHConfiguration(device.host, device.port, 10, false, device).trustedArguments();
        });
        if (text.contains(QChar(0)) || text.isEmpty()) {
            // Not a file name at all: refused before ssh.
            EXPECT_EQ(thrown, deviceMessage);
            continue;
        }
        ASSERT_EQ(thrown, QString());
        const Ran configuration = runProgram(QString::fromLatin1(OpenSSH::ssh), QStringList{QStringLiteral("-G")} + arguments);
        ASSERT_EQ(configuration.code, 0) << configuration.output.toStdString();
        EXPECT_FALSE(configuration.output.contains(QStringLiteral("\nproxycommand "))) << configuration.output.toStdString();
        // ssh -G shows the value before token expansion, "%" still escaped as "%%".
        EXPECT_TRUE(configuration.output.contains(QStringLiteral("\nidentityfile ")
                                                  + QString(keyPath).replace(u'%', QStringLiteral("%%")) + u'\n'));
        const Ran login = runProgram(QString::fromLatin1(OpenSSH::ssh), arguments << remote);
        EXPECT_EQ(login.code, 255) << login.output.toStdString();
        EXPECT_TRUE(login.output.contains(QStringLiteral("Permission denied"))) << login.output.toStdString();
    }
    EXPECT_FALSE(somethingRan());
}

TEST_F(Injection, KnownHostsThatAreNotTheUsersAloneAreNoTrust)
{
    // Left this way, another user (or anything that follows the link) could
    // decide which key ssh accepts.
    struct Case
    {
        const char *name;
        std::function<void(const MPCDevice &)> spoil;
    };
    const auto chmodFile = [](mode_t mode) {
        return [mode](const MPCDevice &d) { ASSERT_EQ(::chmod(QFile::encodeName(d.knownHosts()).constData(), mode), 0); };
    };
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    const Case cases[] = {
        {"a symlink to a file with the right key",
         [&](const MPCDevice &d) {
             ASSERT_TRUE(QFile::rename(d.knownHosts(), elsewhere));
             ASSERT_TRUE(QFile::link(elsewhere, d.knownHosts()));
         }},
        {"writable by everyone", chmodFile(0666)},
        {"writable by the group", chmodFile(0620)},
        {"a folder in its place",
         [](const MPCDevice &d) {
             ASSERT_TRUE(QFile::remove(d.knownHosts()));
             ASSERT_TRUE(QDir().mkdir(d.knownHosts()));
         }},
        {"in a folder everyone may write",
         [](const MPCDevice &) {
             ASSERT_EQ(::chmod(QFile::encodeName(MPCDeviceStore::directory()).constData(), 0777), 0);
         }},
    };
    const QString resourcesFolder = resources(agentDigestInfo().toUtf8());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MPCDevice device = pinned(server->clientKey());
        // Trusted while it is the user's alone.
        ASSERT_EQ(runProgram(QString::fromLatin1(OpenSSH::ssh),
                             SSHConfiguration(device.host, device.port, 10, false, device).trustedArguments()
                                 << QStringLiteral("true"))
                      .code,
                  0);
        c.spoil(device);
        const SSHConfiguration configuration(device.host, device.port, 10, false, device);
        EXPECT_EQ(thrownMessage([&] { configuration.trustedArguments(); }), deviceMessage);
        EXPECT_EQ(thrownMessage([&] { MPCConnectionTest::run(device); }), deviceMessage);
        EXPECT_EQ(sessionEnd(device, resourcesFolder), deviceMessage);
        ::chmod(QFile::encodeName(MPCDeviceStore::directory()).constData(), 0700);
        QFile::remove(elsewhere);
        QDir().rmdir(device.knownHosts());
    }
    EXPECT_FALSE(somethingRan());
}

TEST_F(Injection, PinningReplacesALinkAndNeverWritesWhereItLeads)
{
    const MPCDevice device = deviceFor(QStringLiteral("127.0.0.1"), server->port(), server->clientKey());
    QDir().mkpath(MPCDeviceStore::directory());
    const QString target = dir.filePath(QStringLiteral("somebody-elses-file"));
    QFile other(target);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("precious\n");
    other.close();
    ASSERT_TRUE(other.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    ASSERT_TRUE(QFile::link(target, device.knownHosts()));

    store.pin(server->hostPublicKey(), device);

    QFile after(target);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), QByteArray("precious\n"));
    EXPECT_EQ(after.permissions() & (QFile::ReadOther | QFile::WriteOwner), QFile::ReadOther | QFile::WriteOwner);
    const QFileInfo pinnedFile(device.knownHosts());
    EXPECT_FALSE(pinnedFile.isSymLink());
    EXPECT_TRUE(pinnedFile.isFile());
    struct stat pinnedMode;
    ASSERT_EQ(::lstat(QFile::encodeName(device.knownHosts()).constData(), &pinnedMode), 0);
    EXPECT_EQ(pinnedMode.st_mode & 07777, 0600u);
    // And it is trusted again.
    EXPECT_EQ(runProgram(QString::fromLatin1(OpenSSH::ssh),
                         SSHConfiguration(device.host, device.port, 10, false, device).trustedArguments()
                             << QStringLiteral("true"))
                  .code,
              0);
}

TEST_F(Injection, NoKeyButThePinnedOneUnderItsAliasIsTrusted)
{
    // ssh never falls back to trusting a key it has not been told about, and
    // writes nothing down: the remote command would leave the marker.
    struct Case
    {
        const char *name;
        QByteArray content;
    };
    const QByteArray key = server->hostPublicKey().toUtf8();
    const Case cases[] = {
        {"empty", QByteArray()},
        {"the right key under the address", "127.0.0.1 " + key + "\n[127.0.0.1]:" +
                                                QByteArray::number(server->port()) + ' ' + key + '\n'},
        {"the right key under another alias", "zq-mpc-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8() +
                                                  ' ' + key + '\n'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MPCDevice device = pinned(server->clientKey());
        const QByteArray content = c.content;
        QFile file(device.knownHosts());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        const Ran login = runProgram(
            QString::fromLatin1(OpenSSH::ssh),
            SSHConfiguration(device.host, device.port, 10, false, device).trustedArguments() << touchMarker);
        EXPECT_EQ(login.code, 255) << login.output.toStdString();
        EXPECT_TRUE(login.output.contains(QStringLiteral("Host key verification failed"))) << login.output.toStdString();
        EXPECT_EQ(thrownMessage([&] { MPCConnectionTest::run(device); }), changedMessage);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), content);
    }
    EXPECT_FALSE(somethingRan());
}

TEST_F(Injection, ATamperedAgentDigestStopsTheLaunchBeforeSsh)
{
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(agentBytes, QCryptographicHash::Sha256).toHex());
    const QString mismatch = QStringLiteral("Контрольная сумма помощника не совпала. Переустанови приложение.");
    const QString missing = QStringLiteral("В приложении отсутствует помощник захвата");
    auto info = [](const QJsonValue &value) {
        return QJsonDocument(QJsonObject{{QStringLiteral("ZQHelperSHA256"), value}}).toJson();
    };
    struct Case
    {
        const char *name;
        QByteArray info;
        QString message;
    };
    const Case cases[] = {
        {"another agent's digest", info(QString(64, u'a')), mismatch},
        {"the digest in capitals", info(digest.toUpper()), mismatch},
        {"the digest and a line break", info(digest + u'\n'), mismatch},
        {"the digest and a command", info(digest + QStringLiteral("' ; ") + QStringLiteral("touch x; '")), mismatch},
        {"a command alone", info(QStringLiteral("'; touch x; echo '")), mismatch},
        {"half the digest", info(digest.left(32)), mismatch},
        {"the digest twice", info(digest + digest), mismatch},
        {"a number", info(42), missing},
        {"no digest", "{}", missing},
        {"not JSON", digest.toUtf8(), missing},
    };
    const MPCDevice device = pinned(server->clientKey());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sessionEnd(device, resources(c.info)), c.message);
    }
    EXPECT_FALSE(somethingRan());
    // The same folder with the true digest does start ssh.
    EXPECT_NE(sessionEnd(device, resources(agentDigestInfo().toUtf8())), mismatch);
    EXPECT_TRUE(somethingRan());
}

TEST_F(Injection, ThePairingCommandRefusesHostsThatAreNotHosts)
{
    // vantler-cli as a user runs it: nothing runs, nothing is saved.
    for (const QString &endpoint :
         {QStringLiteral("-oProxyCommand=") + touchMarker, QStringLiteral("127.0.0.1:22 -oProxyCommand=") + touchMarker,
          QStringLiteral("[-oProxyCommand=") + touchMarker + QStringLiteral("]:22"),
          QStringLiteral("127.0.0.1:-oProxyCommand=") + touchMarker, QStringLiteral("127.0.0.1;") + touchMarker,
          QStringLiteral("$(") + touchMarker + u')', QStringLiteral("127.0.0.1\n") + touchMarker}) {
        SCOPED_TRACE(endpoint.toStdString());
        QTemporaryDir home;
        const QStringList environment{QStringLiteral("XDG_CONFIG_HOME=") + home.filePath(QStringLiteral("config")),
                                      QStringLiteral("XDG_DATA_HOME=") + home.filePath(QStringLiteral("data"))};
        const Ran pair = runProgram(QStringLiteral(VANTLER_CLI),
                                    {QStringLiteral("pair"), endpoint, QStringLiteral("--key"), server->clientKey(),
                                     QStringLiteral("--accept-fingerprint"), QStringLiteral("SHA256:x")},
                                    environment);
        EXPECT_NE(pair.code, 0) << pair.output.toStdString();
        const Ran devices = runProgram(QStringLiteral(VANTLER_CLI), {QStringLiteral("devices")}, environment);
        EXPECT_FALSE(devices.output.contains(QStringLiteral("127.0.0.1"))) << devices.output.toStdString();
        EXPECT_FALSE(QDir(home.filePath(QStringLiteral("data/Tessarine/Vantler"))).exists()
                     && !QDir(home.filePath(QStringLiteral("data/Tessarine/Vantler"))).isEmpty());
    }
    EXPECT_FALSE(somethingRan());
}
