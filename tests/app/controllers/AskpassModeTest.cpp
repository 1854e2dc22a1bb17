// The vantler executable as ssh's askpass program: it answers only ssh
// started by a running vantler at the same path, and otherwise ends with
// status 1 without writing anything.
#include "devices/MPCDeviceStore.h"
#include "devices/MPCHostKey.h"
#include "devices/MPCPassword.h"
#include "devices/OpenSSH.h"
#include "devices/SSHConfiguration.h"
#include "devices/UUIDText.h"

#include "KeyringItems.h"
#include "QtPrinters.h"
#include "SshServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

const QString vantler = QStringLiteral(VANTLER_EXECUTABLE);

struct Outcome
{
    int code = -1;
    QByteArray output;
    QByteArray error;
};

Outcome runVantler(const QMap<QString, QString> &variables, const QStringList &arguments = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = variables.begin(); it != variables.end(); ++it)
        environment.insert(it.key(), it.value());
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(vantler, arguments);
    process.waitForFinished(30000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

std::vector<char *> pointers(std::vector<QByteArray> &strings)
{
    std::vector<char *> result;
    for (QByteArray &s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

void writeDecimal(char *out, long value)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n > 0)
        *out++ = digits[--n];
    *out = '\0';
}

// Runs /usr/bin/ssh as the child of a process running `owner`. The owner is
// held stopped at its first instruction (traced by this test), so that it
// stays alive and /proc/<pid>/exe names it for as long as ssh runs, just as
// a running application would. Unless `ownerVariable` is given, the request
// names the owner.
Outcome sshUnder(const QString &owner, const QStringList &sshArguments, const QMap<QString, QString> &variables,
                 std::optional<QString> ownerVariable = std::nullopt)
{
    std::vector<QByteArray> sshArgv{QByteArray(OpenSSH::ssh)};
    for (const QString &argument : sshArguments)
        sshArgv.push_back(argument.toLocal8Bit());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = variables.begin(); it != variables.end(); ++it)
        environment.insert(it.key(), it.value());
    environment.remove(QStringLiteral("ZQ_MPC_REQUEST_OWNER"));
    std::vector<QByteArray> sshEnv;
    for (const QString &entry : environment.toStringList())
        sshEnv.push_back(entry.toLocal8Bit());
    // Filled in by the child once the owner's pid is known.
    sshEnv.push_back(ownerVariable ? "ZQ_MPC_REQUEST_OWNER=" + ownerVariable->toLatin1()
                                   : QByteArray("ZQ_MPC_REQUEST_OWNER=") + QByteArray(24, '\0'));
    const bool fillOwner = !ownerVariable;
    std::vector<char *> sshArgvP = pointers(sshArgv);
    std::vector<char *> sshEnvP = pointers(sshEnv);
    char *ownerSlot = sshEnv.back().data() + 21;
    std::vector<QByteArray> ownerArgv{QFile::encodeName(owner), "--version"};
    std::vector<char *> ownerArgvP = pointers(ownerArgv);

    int go[2], out[2], err[2], pidPipe[2];
    if (::pipe2(go, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) || ::pipe2(pidPipe, O_CLOEXEC))
        return {};
    // ssh outlives its stopped parent's end; it is then handed to us to reap.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    const pid_t holder = ::fork();
    if (holder == 0) {
        const pid_t child = ::fork();
        if (child == 0) {
            char c;
            if (::read(go[0], &c, 1) != 1)
                ::_exit(126);
            if (fillOwner)
                writeDecimal(ownerSlot, long(::getppid()));
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, STDIN_FILENO);
            ::execve(sshArgvP[0], sshArgvP.data(), sshEnvP.data());
            ::_exit(127);
        }
        (void)!::write(pidPipe[1], &child, sizeof child);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execv(ownerArgvP[0], ownerArgvP.data());
        ::_exit(127);
    }
    ::close(go[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::close(pidPipe[1]);
    pid_t sshPid = -1;
    (void)!::read(pidPipe[0], &sshPid, sizeof sshPid);
    ::close(pidPipe[0]);

    int status = 0;
    ::waitpid(holder, &status, 0);
    Outcome outcome;
    if (WIFSTOPPED(status) && WSTOPSIG(status) == SIGTRAP) {
        (void)!::write(go[1], "g", 1);
        ::close(go[1]);
        pollfd fds[2]{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        QByteArray *buffers[2]{&outcome.output, &outcome.error};
        int open = 2;
        while (open > 0 && ::poll(fds, 2, 30000) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    buffers[i]->append(buffer, n);
                } else {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    } else {
        ::close(go[1]);
        ADD_FAILURE() << "the owner was not held at its start";
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, &status, 0);
    if (::waitpid(sshPid, &status, 0) == sshPid && WIFEXITED(status))
        outcome.code = WEXITSTATUS(status);
    for (int fd : {out[0], err[0]})
        ::close(fd);
    return outcome;
}

} // namespace

TEST(AskpassMode, StartsNormallyUnlessAskedExactly)
{
    for (const QString &value : {QStringLiteral("0"), QStringLiteral("yes"), QString()}) {
        const Outcome outcome = runVantler({{"ZQ_MPC_ASKPASS", value}, {"ZQ_MPC_REQUEST_OWNER", "2"}},
                                           {QStringLiteral("--version")});
        EXPECT_EQ(outcome.code, 0) << value.toStdString();
        EXPECT_TRUE(outcome.output.contains("0.1")) << outcome.output.toStdString();
    }
}

TEST(AskpassMode, RefusesWithStatusOneAndNoOutputWhenSshIsNotItsParent)
{
    const QUuid id = QUuid::createUuid();
    MPCPassword::save(QStringLiteral("never shown"), id);
    const QString self = QString::number(::getpid());
    const QString parentOfTest = QString::number(::getppid());
    const QList<QMap<QString, QString>> requests{
        {{"ZQ_MPC_PASSWORD_ID", UUIDText::upper(id)}},
        {{"ZQ_MPC_REQUEST_OWNER", "0"}, {"ZQ_MPC_PASSWORD_ID", UUIDText::upper(id)}},
        {{"ZQ_MPC_REQUEST_OWNER", "1"}, {"ZQ_MPC_PASSWORD_ID", UUIDText::upper(id)}},
        {{"ZQ_MPC_REQUEST_OWNER", "-" + self}, {"ZQ_MPC_PASSWORD_ID", UUIDText::upper(id)}},
        {{"ZQ_MPC_REQUEST_OWNER", self + "x"}, {"ZQ_MPC_PASSWORD_ID", UUIDText::upper(id)}},
        {{"ZQ_MPC_REQUEST_OWNER", QString::number(4294967296LL + ::getpid())}, {"ZQ_MPC_PASSWORD_ID", UUIDText::upper(id)}},
        // Well formed, but the parent is this test, not /usr/bin/ssh.
        {{"ZQ_MPC_REQUEST_OWNER", parentOfTest}, {"ZQ_MPC_PASSWORD_ID", UUIDText::upper(id)}},
        {{"ZQ_MPC_REQUEST_OWNER", self}, {"ZQ_MPC_PASSWORD_ID", UUIDText::upper(id)}},
    };
    for (QMap<QString, QString> request : requests) {
        request.insert(QStringLiteral("ZQ_MPC_ASKPASS"), QStringLiteral("1"));
        const Outcome outcome = runVantler(request, {QStringLiteral("root@mpc's password:")});
        EXPECT_EQ(outcome.code, 1) << request.value("ZQ_MPC_REQUEST_OWNER").toStdString();
        EXPECT_TRUE(outcome.output.isEmpty());
        EXPECT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();
    }
    MPCPassword::remove(id);
}

class AskpassThroughSsh : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server = new SshServer();
        server->start();
    }
    static void TearDownTestSuite() { delete server; }

    void SetUp() override
    {
        KeyringItems::clear();
        device = MPCDevice{QUuid::createUuid(), QStringLiteral("Test"), QStringLiteral("127.0.0.1"), server->port(),
                           QStringLiteral("root"), std::nullopt, QString(), std::nullopt, false, std::nullopt};
        const MPCHostKey key = MPCHostKey::scan(device.host, device.port);
        device.fingerprint = key.fingerprint();
        store.pin(key.publicKey(), device);
        MPCPassword::save(QString::fromLatin1(SshServer::rootPassword), device.id);
    }

    // ssh as the application starts it, with vantler as its askpass program.
    Outcome login(const QString &owner, std::optional<QString> ownerVariable = std::nullopt)
    {
        const SSHConfiguration configuration(device.host, device.port, 10, true, device);
        QMap<QString, QString> environment = configuration.environment();
        environment.insert(QStringLiteral("SSH_ASKPASS"), vantler);
        return sshUnder(owner, configuration.trustedArguments() << QStringLiteral("echo askpass ok"), environment,
                        ownerVariable);
    }

    static SshServer *server;
    QTemporaryDir folder;
    QSettings settings{folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
    MPCDeviceStore store{&settings};
    MPCDevice device;
};

SshServer *AskpassThroughSsh::server = nullptr;

TEST_F(AskpassThroughSsh, AnswersSshStartedByVantler)
{
    const Outcome outcome = login(vantler);
    EXPECT_EQ(outcome.code, 0) << outcome.error.toStdString();
    EXPECT_EQ(outcome.output, QByteArray("askpass ok\n"));
}

TEST_F(AskpassThroughSsh, RefusesSshStartedByAnythingElse)
{
    // Another program, and the same program copied to another path.
    QTemporaryDir copies;
    const QString copy = QDir(copies.path()).filePath(QStringLiteral("vantler"));
    ASSERT_TRUE(QFile::copy(vantler, copy));
    for (const QString &owner : {QStringLiteral("/bin/sleep"), copy}) {
        const Outcome outcome = login(owner);
        EXPECT_NE(outcome.code, 0) << owner.toStdString();
        EXPECT_TRUE(outcome.output.isEmpty());
        EXPECT_TRUE(outcome.error.contains("Permission denied")) << outcome.error.toStdString();
    }
    // The request names a vantler that did not start this ssh.
    const Outcome outcome = login(vantler, QString::number(::getpid()));
    EXPECT_TRUE(outcome.error.contains("Permission denied")) << outcome.error.toStdString();
}

TEST_F(AskpassThroughSsh, NeverHandsOverAPasswordWithALineBreak)
{
    MPCPassword::save(QString::fromLatin1(SshServer::rootPassword) + QStringLiteral("\nsecond line"), device.id);
    const Outcome outcome = login(vantler);
    EXPECT_NE(outcome.code, 0);
    EXPECT_TRUE(outcome.error.contains("Permission denied")) << outcome.error.toStdString();
}
