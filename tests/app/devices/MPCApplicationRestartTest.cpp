// Restarting the instrument's application: the two scripts as they reach the
// instrument, reading the invocation id from their output, and the ssh runner
// (against a stand-in for ssh; the real one runs in the end-to-end tests).
#include "devices/MPCDeviceStore.h"
#include "devices/SSHConfiguration.h"
#include "devices/MPCApplicationRestart.h"
#include "core/SL.h"
#include "core/ScreenError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString id = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString other = QStringLiteral("fedcba9876543210fedcba9876543210");

const QString restartScript = QStringLiteral(
    "set -eu\n"
    "test -x /usr/bin/MPC\n"
    "/usr/bin/systemctl is-active --quiet acvs.service\n"
    "invocation=$(/usr/bin/systemctl show -p InvocationID --value acvs.service)\n"
    "case \"$invocation\" in \"\"|*[!0-9a-f]*) exit 1 ;; esac\n"
    "test \"${#invocation}\" -eq 32\n"
    "/usr/bin/systemctl --no-block restart acvs.service\n"
    "printf 'ZQ_MPC_INVOCATION=%s\\n' \"$invocation\"");
const QString statusScript = QStringLiteral(
    "set -eu\n"
    "test -x /usr/bin/MPC\n"
    "/usr/bin/systemctl is-active --quiet acvs.service\n"
    "invocation=$(/usr/bin/systemctl show -p InvocationID --value acvs.service)\n"
    "printf 'ZQ_MPC_INVOCATION=%s\\n' \"$invocation\"");

QString thrown(const std::function<void()> &call)
{
    try {
        call();
    } catch (const ScreenError &error) {
        return error.message();
    }
    return {};
}

} // namespace

TEST(MPCApplicationRestart, RunsTheRestartScriptThenTheStatusScript)
{
    QStringList scripts;
    QString answer = QStringLiteral("ZQ_MPC_INVOCATION=") + id;
    MPCApplicationRestart restart([&](const QString &script) {
        scripts << script;
        return answer;
    });
    EXPECT_EQ(restart.schedule(), id);
    EXPECT_FALSE(restart.hasRestarted(id));
    answer = QStringLiteral("ZQ_MPC_INVOCATION=") + other;
    EXPECT_TRUE(restart.hasRestarted(id));
    EXPECT_EQ(scripts, (QStringList{restartScript, statusScript, statusScript}));
}

TEST(MPCApplicationRestart, ReadsTheFirstInvocationLineOnly)
{
    const QString key = QStringLiteral("ZQ_MPC_INVOCATION=");
    struct Case
    {
        const char *name;
        QString output;
        std::optional<QString> id;
    };
    const Case cases[] = {
        {"alone", key + id, id},
        {"after an unrelated line", QStringLiteral("Warning: something\n") + key + id, id},
        {"among empty lines", QStringLiteral("\n\n") + key + id + QStringLiteral("\n\n"), id},
        {"upper-case digits", key + id.toUpper(), std::nullopt},
        {"31 digits", key + id.left(31), std::nullopt},
        {"33 digits", key + id + u'0', std::nullopt},
        {"text after the id", key + id + QStringLiteral(" x"), std::nullopt},
        {"key not at the line start", QStringLiteral(" ") + key + id, std::nullopt},
        {"first key line invalid", key + QStringLiteral("none\n") + key + id, std::nullopt},
        {"two valid lines", key + other + u'\n' + key + id, other},
        {"empty id", key, std::nullopt},
        {"nothing", QString(), std::nullopt},
    };
    const QString unconfirmed = SL::tr(QStringLiteral("MPC не подтвердил команду перезапуска."));
    for (const Case &c : cases) {
        MPCApplicationRestart restart([&](const QString &) { return c.output; });
        QString scheduled;
        const QString message = thrown([&] { scheduled = restart.schedule(); });
        EXPECT_EQ(message, c.id ? QString() : unconfirmed) << c.name;
        EXPECT_EQ(scheduled, c.id.value_or(QString())) << c.name;
        // The status check reads the same way; no id is "not restarted yet".
        EXPECT_EQ(restart.hasRestarted(QStringLiteral("before")), c.id.has_value()) << c.name;
    }
}

TEST(MPCApplicationRestart, FailuresOfTheScripts)
{
    MPCApplicationRestart failing(
        [](const QString &) -> QString { throw ScreenError::invalid(QStringLiteral("Host key verification failed.")); });
    EXPECT_EQ(thrown([&] { failing.schedule(); }), QStringLiteral("Host key verification failed."));
    EXPECT_FALSE(failing.hasRestarted(id));
}

TEST(MPCApplicationRestart, SshRunnerPassesTheTrustedArgumentsAndReadsOneTrimmedOutput)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toLocal8Bit());
    const QString log = folder.filePath(QStringLiteral("arguments"));
    qputenv("VANTLER_FAKE_SSH_LOG", log.toLocal8Bit());

    // Records its arguments, then answers as VANTLER_FAKE_SSH_MODE says.
    const QString fakeSsh = folder.filePath(QStringLiteral("ssh"));
    QFile fake(fakeSsh);
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write("#!/bin/sh\n"
               "printf '%s\\0' \"$@\" > \"$VANTLER_FAKE_SSH_LOG\"\n"
               "case \"$VANTLER_FAKE_SSH_MODE\" in\n"
               "refused) echo 'ssh: connect to host mpc.local port 22: Connection refused' >&2; exit 255 ;;\n"
               "silent) exit 1 ;;\n"
               "*) printf '\\n  ZQ_MPC_INVOCATION=%s\\n' " + id.toLatin1() + "; echo 'note on stderr' >&2 ;;\n"
               "esac\n");
    fake.close();
    fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    MPCDevice device{QUuid::createUuid(), QStringLiteral("Studio"), QStringLiteral("mpc.local"), 22,
                     QStringLiteral("root"), std::nullopt, QStringLiteral("SHA256:x"),
                     folder.filePath(QStringLiteral("key")), false, std::nullopt};
    const SSHConfiguration configuration(device.host, device.port, 10, false, device);
    // Without the instrument's known-hosts file nothing runs at all.
    EXPECT_EQ(thrown([&] { MPCApplicationRestart(configuration, fakeSsh); }),
              QStringLiteral("Выбери MPC и настрой подключение в списке устройств."));
    EXPECT_FALSE(QFile::exists(log));

    QDir().mkpath(MPCDeviceStore::directory());
    QFile knownHosts(device.knownHosts());
    ASSERT_TRUE(knownHosts.open(QIODevice::WriteOnly));
    knownHosts.write(device.alias().toUtf8() + " ssh-ed25519 AAAA\n");
    knownHosts.close();
    const MPCApplicationRestart restart(configuration, fakeSsh);

    qputenv("VANTLER_FAKE_SSH_MODE", "answer");
    EXPECT_EQ(restart.schedule(), id);
    QFile arguments(log);
    ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
    QStringList received = QString::fromUtf8(arguments.readAll()).split(QChar(0));
    received.removeLast(); // after the last terminator
    EXPECT_EQ(received, configuration.trustedArguments() << restartScript);

    qputenv("VANTLER_FAKE_SSH_MODE", "refused");
    EXPECT_EQ(thrown([&] { restart.schedule(); }),
              QStringLiteral("ssh: connect to host mpc.local port 22: Connection refused"));
    EXPECT_FALSE(restart.hasRestarted(id));
    qputenv("VANTLER_FAKE_SSH_MODE", "silent");
    EXPECT_EQ(thrown([&] { restart.schedule(); }), SL::tr(QStringLiteral("MPC не ответил на команду.")));
    qunsetenv("VANTLER_FAKE_SSH_MODE");
    qunsetenv("VANTLER_FAKE_SSH_LOG");
    qunsetenv("XDG_DATA_HOME");
}
