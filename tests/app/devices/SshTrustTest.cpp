// The trust chain against a real sshd: the scanned key is the server's, the
// pinned key is the only one ssh accepts, and both logins work as the
// instrument will see them.
#include "devices/MPCCommand.h"
#include "devices/MPCConnectionTest.h"
#include "devices/MPCDeviceStore.h"
#include "devices/MPCHostKey.h"
#include "devices/MPCPassword.h"
#include "devices/OpenSSH.h"
#include "devices/SSHConfiguration.h"
#include "core/ScreenError.h"

#include "KeyringItems.h"
#include "QtPrinters.h"
#include "Thrown.h"
#include "SshServer.h"

#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString refusedMessage = QStringLiteral(
    "MPC отклонил пароль или ключ. Проверь SSH-доступ и введи пароль ещё раз через настройки устройства.");
const QString changedMessage = QStringLiteral("Ключ MPC изменился. Проверь устройство и его адрес.");
const QString incompatibleMessage =
    QStringLiteral("Не удалось подключиться к совместимому MPC. Проверь адрес, SSH-доступ и версию системы.");

MPCDevice deviceFor(const SshServer &server, std::optional<QString> keyPath = std::nullopt)
{
    return MPCDevice{QUuid::createUuid(), QStringLiteral("Test"), QStringLiteral("127.0.0.1"), server.port(),
                     QStringLiteral("root"), std::nullopt, QString(), keyPath, true, std::nullopt};
}

MPCCommandResult ssh(const MPCDevice &device, const QString &command)
{
    const SSHConfiguration configuration(device.host, device.port, 10, true, device);
    return MPCCommand::run(QString::fromLatin1(OpenSSH::ssh), configuration.trustedArguments() << command,
                           configuration.environment());
}

// What ssh-keygen itself says the fingerprint of a public key file is.
QString fingerprintBySshKeygen(const QString &publicKeyFile)
{
    QProcess keygen;
    keygen.start(QStringLiteral("/usr/bin/ssh-keygen"),
                 {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"), QStringLiteral("-f"),
                  publicKeyFile});
    keygen.waitForFinished();
    return QString::fromLatin1(keygen.readAllStandardOutput().split(' ').value(1));
}

} // namespace

class SshTrustTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        plain = new SshServer();
        plain->start();
        instrument = new SshServer(SshServer::Options{true});
        instrument->start();
    }
    static void TearDownTestSuite()
    {
        delete plain;
        delete instrument;
    }
    void SetUp() override { KeyringItems::clear(); }

    // Scans and pins the server's key for a new device record.
    MPCDevice paired(const SshServer &server, std::optional<QString> keyPath = std::nullopt)
    {
        MPCDevice device = deviceFor(server, keyPath);
        const MPCHostKey key = MPCHostKey::scan(device.host, device.port);
        device.fingerprint = key.fingerprint();
        store.pin(key.publicKey(), device);
        return device;
    }

    static SshServer *plain;
    static SshServer *instrument;
    QTemporaryDir folder;
    QSettings settings{folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
    MPCDeviceStore store{&settings};
};

SshServer *SshTrustTest::plain = nullptr;
SshServer *SshTrustTest::instrument = nullptr;

TEST_F(SshTrustTest, ScanReturnsTheServersKey)
{
    const MPCHostKey key = MPCHostKey::scan(QStringLiteral("127.0.0.1"), plain->port());
    EXPECT_EQ(key.publicKey(), plain->hostPublicKey());
    EXPECT_EQ(key.fingerprint(), fingerprintBySshKeygen(plain->folder() + QStringLiteral("/host_ed25519.pub")));
}

TEST_F(SshTrustTest, ScanOfAClosedPortSaysSshDidNotAnswer)
{
    SshServer stopped;
    stopped.start();
    const int port = stopped.port();
    stopped.stop();
    EXPECT_EQ(thrownMessage([&] { MPCHostKey::scan(QStringLiteral("127.0.0.1"), port); }),
              QStringLiteral("MPC не ответил по SSH. Проверь адрес, порт и доступ к SSH на инструменте."));
}

TEST_F(SshTrustTest, KeyLoginWithThePinnedKey)
{
    const MPCDevice device = paired(*plain, plain->clientKey());
    const MPCCommandResult result = ssh(device, QStringLiteral("echo logged in as $(id -un)"));
    EXPECT_EQ(result.code, 0) << result.error.toStdString();
    EXPECT_EQ(result.output, QStringLiteral("logged in as root\n"));
}

TEST_F(SshTrustTest, PasswordLoginTakesThePasswordFromTheKeyringThroughAskpass)
{
    MPCDevice device = paired(*plain);
    MPCPassword::save(QString::fromLatin1(SshServer::rootPassword), device.id);
    MPCCommandResult result = ssh(device, QStringLiteral("echo password ok"));
    EXPECT_EQ(result.code, 0) << result.error.toStdString();
    EXPECT_EQ(result.output, QStringLiteral("password ok\n"));

    // A temporary item named by passwordID is used instead of the record's own.
    device.passwordID = QUuid::createUuid();
    MPCPassword::save(QString::fromLatin1(SshServer::rootPassword), *device.passwordID);
    MPCPassword::save(QStringLiteral("wrong"), device.id);
    EXPECT_EQ(ssh(device, QStringLiteral("true")).code, 0);

    // A wrong password, and no password at all, are refused by the server.
    MPCPassword::save(QStringLiteral("wrong"), *device.passwordID);
    result = ssh(device, QStringLiteral("true"));
    EXPECT_NE(result.code, 0);
    EXPECT_TRUE(result.error.contains(QStringLiteral("Permission denied"))) << result.error.toStdString();
    MPCPassword::remove(*device.passwordID);
    result = ssh(device, QStringLiteral("true"));
    EXPECT_NE(result.code, 0);
    EXPECT_TRUE(result.error.contains(QStringLiteral("Permission denied"))) << result.error.toStdString();
}

TEST_F(SshTrustTest, ChangedHostKeyIsRefused)
{
    SshServer server;
    server.start();
    const MPCDevice device = paired(server, server.clientKey());
    ASSERT_EQ(ssh(device, QStringLiteral("true")).code, 0);

    server.changeHostKey();
    const MPCCommandResult result = ssh(device, QStringLiteral("echo should not run"));
    EXPECT_NE(result.code, 0);
    EXPECT_TRUE(result.output.isEmpty());
    EXPECT_TRUE(result.error.contains(QStringLiteral("Host key verification failed"))) << result.error.toStdString();
    EXPECT_EQ(thrownMessage([&] { MPCConnectionTest::run(device); }), changedMessage);
}

TEST_F(SshTrustTest, ConnectionTestSucceedsOnlyOnTheInstrument)
{
    const MPCDevice onInstrument = paired(*instrument, instrument->clientKey());
    EXPECT_EQ(thrownMessage([&] { MPCConnectionTest::run(onInstrument); }), QString());

    const MPCDevice elsewhere = paired(*plain, plain->clientKey());
    EXPECT_EQ(thrownMessage([&] { MPCConnectionTest::run(elsewhere); }), incompatibleMessage);

    MPCDevice wrongPassword = paired(*instrument);
    MPCPassword::save(QStringLiteral("not the password"), wrongPassword.id);
    EXPECT_EQ(thrownMessage([&] { MPCConnectionTest::run(wrongPassword); }), refusedMessage);

    // Missing trust material is reported before ssh is started.
    MPCDevice unpinned = deviceFor(*instrument, instrument->clientKey());
    EXPECT_EQ(thrownMessage([&] { MPCConnectionTest::run(unpinned); }),
              QStringLiteral("Выбери MPC и настрой подключение в списке устройств."));
}

TEST_F(SshTrustTest, LaunchScriptRefusesAnotherMachineOrFirmware)
{
    const QString hash(64, u'a');
    for (SshServer *server : {plain, instrument}) {
        const MPCDevice device = paired(*server, server->clientKey());
        const SSHConfiguration configuration(device.host, device.port, 10, true, device);
        const MPCCommandResult result =
            ssh(device, *configuration.remoteScript(hash, QStringLiteral("0123456789abcdef"), 100));
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.error.trimmed(), server == plain ? QStringLiteral("Unsupported MPC architecture")
                                                          : QStringLiteral("Unsupported MPC firmware build"));
    }
}
