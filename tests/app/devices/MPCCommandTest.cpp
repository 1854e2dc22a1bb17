#include "devices/MPCCommand.h"
#include "core/ScreenError.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "Processes.h"
#include "QtPrinters.h"
#include "Thrown.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

MPCCommandResult shell(const QString &script, const QMap<QString, QString> &environment = {},
                       std::chrono::milliseconds timeout = MPCCommand::defaultTimeout)
{
    return MPCCommand::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, environment, timeout);
}

} // namespace

TEST(MPCCommand, KeepsTheFirstBytesAndStillLetsTheProgramFinish)
{
    const MPCCommandResult result =
        shell(QStringLiteral("head -c 100000 /dev/zero | tr '\\0' o; head -c 20000 /dev/zero | tr '\\0' e >&2; exit 3"));
    EXPECT_EQ(result.output, QString(65536, u'o'));
    EXPECT_EQ(result.error, QString(16384, u'e'));
    EXPECT_EQ(result.code, 3);
}

TEST(MPCCommand, CombinedStreamsShareOnePipeInOrderAndOneLimit)
{
    const QString script = QStringLiteral("echo one; echo two >&2; echo three; exit 2");
    const MPCCommandResult result = MPCCommand::runCombined(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    EXPECT_EQ(result.output, QStringLiteral("one\ntwo\nthree\n"));
    EXPECT_EQ(result.error, QString());
    EXPECT_EQ(result.code, 2);

    const MPCCommandResult flood = MPCCommand::runCombined(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("head -c 40000 /dev/zero | tr '\\0' o; head -c 40000 /dev/zero | tr '\\0' e >&2")});
    EXPECT_EQ(flood.output, QString(40000, u'o') + QString(MPCCommand::outputLimit - 40000, u'e'));
    EXPECT_EQ(flood.code, 0);
}

TEST(MPCCommand, EnvironmentInputAndDecoding)
{
    qputenv("VANTLER_TEST_INHERITED", "inherited");
    qputenv("VANTLER_TEST_REPLACED", "old");
    const MPCCommandResult result =
        shell(QStringLiteral("printf '%s %s %s|' \"$VANTLER_TEST_INHERITED\" \"$VANTLER_TEST_REPLACED\" \"$VANTLER_TEST_ADDED\";"
                             "cat; printf 'a\\377b'"),
              {{"VANTLER_TEST_REPLACED", "new"}, {"VANTLER_TEST_ADDED", "added value"}});
    EXPECT_EQ(result.output, QStringLiteral("inherited new added value|a\uFFFDb"));
    EXPECT_EQ(result.code, 0);
    // Arguments reach the program as they are, without a shell on this side.
    EXPECT_EQ(MPCCommand::run(QStringLiteral("/usr/bin/printf"), {QStringLiteral("%s"), QStringLiteral("$(id) `x` ;")})
                  .output,
              QStringLiteral("$(id) `x` ;"));
}

TEST(MPCCommand, LaunchFailureIsThrown)
{
    try {
        MPCCommand::run(QStringLiteral("/nonexistent/program"), {});
        FAIL() << "no exception";
    } catch (const ScreenError &error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("/nonexistent/program"))) << error.what();
    }
}

TEST(MPCCommand, TimeOutTerminatesThenKillsTheWholeProgram)
{
    QTemporaryDir folder;
    const QString pids = folder.filePath(QStringLiteral("pids"));
    // Ignores the terminate request and has a child of its own that holds the pipes.
    const auto started = std::chrono::steady_clock::now();
    try {
        shell(QStringLiteral("trap '' TERM; sleep 60 & echo $$ > '%1'; echo $! >> '%1'; wait").arg(pids), {}, 1000ms);
        FAIL() << "no time-out";
    } catch (const ScreenError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("MPC не ответил вовремя."));
    }
    // Not a speed check: only that it neither hangs on the held pipes nor stops early.
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GE(elapsed, 1000ms + MPCCommand::terminateGrace);
    EXPECT_LT(elapsed, 5s);
    QFile file(pids);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    for (const QByteArray &line : lines)
        EXPECT_TRUE(endsSoon(pid_t(line.toInt()))) << line.toStdString();
}

TEST(MPCCommand, ProgramThatEndsInTimeReturnsEvenIfItLeftSomethingRunning)
{
    QTemporaryDir folder;
    const QString pid = folder.filePath(QStringLiteral("pid"));
    const MPCCommandResult result =
        shell(QStringLiteral("sleep 60 & echo $! > '%1'; echo done; exit 4").arg(pid), {}, 1500ms);
    EXPECT_EQ(result.output, QStringLiteral("done\n"));
    EXPECT_EQ(result.code, 4);
    EXPECT_TRUE(endsSoon(readPid(pid)));

    // Output written at the end, well inside the limit, is complete.
    EXPECT_EQ(shell(QStringLiteral("sleep 0.3; echo late"), {}, 3000ms).output, QStringLiteral("late\n"));
}

TEST(MPCCommand, SignalledProgramReportsANonZeroCode)
{
    EXPECT_EQ(shell(QStringLiteral("kill -KILL $$")).code, 128 + SIGKILL);
}

TEST(MPCCommand, ExitStatusThatCannotBeCollectedIsAnErrorNotSuccess)
{
    // With SIGCHLD ignored the kernel reaps the program itself, so waitpid fails.
    struct IgnoredChildSignal
    {
        struct sigaction previous{};
        IgnoredChildSignal()
        {
            struct sigaction ignore{};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGCHLD, &ignore, &previous);
        }
        ~IgnoredChildSignal() { ::sigaction(SIGCHLD, &previous, nullptr); }
    };
    QString message;
    {
        const IgnoredChildSignal ignored;
        message = thrownMessage([] { shell(QStringLiteral("exit 0")); });
    }
    EXPECT_EQ(message, QStringLiteral("/bin/sh: waitpid: ") + QString::fromLocal8Bit(std::strerror(ECHILD)));
}
