// The supervision of an outside program, with real programs: pipes, the
// terminate request and the kill after its grace, and reaping.
#include "devices/SupervisedChild.h"

#include "Processes.h"

#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::milliseconds grace{300};

int startShell(SupervisedChild &child, const QString &script,
               SupervisedChild::Input input = SupervisedChild::Input::none)
{
    return child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, {}, input,
                       SupervisedChild::Errors::pipe);
}

// Everything up to the end of a pipe.
QByteArray readAll(int fd)
{
    QByteArray data;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return data;
        data.append(buffer, n);
    }
}

// Waits until the script has written its pid file.
pid_t pidWritten(const QString &path)
{
    for (int i = 0; i < 250; ++i) {
        const pid_t pid = readPid(path);
        if (pid > 0)
            return pid;
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

} // namespace

TEST(SupervisedChild, PipesCarryTheProgramsStreamsAndItsExitStatusIsCollectedOnce)
{
    SupervisedChild child(grace, SupervisedChild::TerminateScope::program);
    EXPECT_FALSE(child.running());
    ASSERT_EQ(startShell(child, QStringLiteral("read line; echo \"out:$line\"; echo \"err:$line\" >&2; exit 3"),
                         SupervisedChild::Input::pipe),
              0);
    EXPECT_TRUE(child.running());
    EXPECT_FALSE(child.hasExited()); // it waits for its line
    ASSERT_EQ(::write(child.input(), "hello\n", 6), 6);
    EXPECT_EQ(readAll(child.output()), QByteArray("out:hello\n"));
    EXPECT_EQ(readAll(child.error()), QByteArray("err:hello\n"));

    EXPECT_TRUE(child.waitForExit(Clock::now() + 5s));
    EXPECT_FALSE(child.running());
    EXPECT_EQ(child.reap(), std::optional<int>(3));
    // Collected: nothing is left to wait for, and no signal goes out any more.
    EXPECT_FALSE(child.reap());
    child.terminate();
    child.kill();

    // Without an input pipe the program reads the null device.
    SupervisedChild quiet(grace, SupervisedChild::TerminateScope::program);
    ASSERT_EQ(startShell(quiet, QStringLiteral("cat; echo done")), 0);
    EXPECT_EQ(quiet.input(), -1);
    EXPECT_EQ(readAll(quiet.output()), QByteArray("done\n"));
    EXPECT_EQ(quiet.reap(), std::optional<int>(0));
}

TEST(SupervisedChild, ProgramThatCannotStartReportsItsErrorAndNothingRuns)
{
    SupervisedChild child(grace, SupervisedChild::TerminateScope::program);
    EXPECT_EQ(child.start(QStringLiteral("/nonexistent/program"), {}, {}, SupervisedChild::Input::pipe,
                          SupervisedChild::Errors::pipe),
              ENOENT);
    EXPECT_FALSE(child.running());
    EXPECT_TRUE(child.hasExited());
    EXPECT_EQ(child.output(), -1);
    EXPECT_FALSE(child.reap());
    child.terminate();
}

TEST(SupervisedChild, TerminateReachesTheProgramOrItsGroupAsAsked)
{
    QTemporaryDir folder;
    struct Case
    {
        SupervisedChild::TerminateScope scope;
        bool grandchildEnds;
    };
    for (const Case c : {Case{SupervisedChild::TerminateScope::program, false},
                         Case{SupervisedChild::TerminateScope::group, true}}) {
        SCOPED_TRACE(int(c.scope));
        const QString pidFile = folder.filePath(QStringLiteral("pid-%1").arg(int(c.scope)));
        SupervisedChild child(10s, c.scope);
        ASSERT_EQ(startShell(child, QStringLiteral("sleep 60 & echo $! > '%1'; wait").arg(pidFile)), 0);
        const pid_t sleeper = pidWritten(pidFile);
        ASSERT_GT(sleeper, 0);

        const auto asked = Clock::now();
        child.terminate();
        // The shell ends on the request itself, long before any kill.
        EXPECT_EQ(child.reap(), std::optional<int>(128 + SIGTERM));
        EXPECT_LT(Clock::now() - asked, 5s);
        if (c.grandchildEnds) {
            EXPECT_TRUE(endsSoon(sleeper));
        } else {
            std::this_thread::sleep_for(200ms);
            EXPECT_TRUE(alive(sleeper));
            ::kill(sleeper, SIGKILL);
        }
    }
}

TEST(SupervisedChild, ProgramThatIgnoresTerminateIsKilledWithItsGroupAfterTheGrace)
{
    QTemporaryDir folder;
    const QString pidFile = folder.filePath(QStringLiteral("pid"));
    SupervisedChild child(grace, SupervisedChild::TerminateScope::program);
    ASSERT_EQ(startShell(child, QStringLiteral("trap '' TERM; sleep 60 & echo $! > '%1'; wait").arg(pidFile)), 0);
    const pid_t sleeper = pidWritten(pidFile);
    ASSERT_GT(sleeper, 0);

    const auto asked = Clock::now();
    child.terminate();
    EXPECT_FALSE(child.waitForExit(Clock::now() + grace / 2)); // still there inside its grace
    EXPECT_EQ(child.reap(), std::optional<int>(128 + SIGKILL));
    // Not a speed check: only that the kill waited for the grace and came.
    EXPECT_GE(Clock::now() - asked, grace);
    EXPECT_TRUE(endsSoon(sleeper)); // the whole group went
}

TEST(SupervisedChild, KillEndsWhatTheProgramLeftRunningAfterItsOwnExit)
{
    QTemporaryDir folder;
    const QString pidFile = folder.filePath(QStringLiteral("pid"));
    SupervisedChild child(grace, SupervisedChild::TerminateScope::group);
    ASSERT_EQ(startShell(child, QStringLiteral("sleep 60 & echo $! > '%1'; exit 4").arg(pidFile)), 0);
    ASSERT_TRUE(child.waitForExit(Clock::now() + 5s));
    const pid_t sleeper = pidWritten(pidFile);
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(alive(sleeper));
    // Exited but not yet collected, so its process group is still its own.
    child.kill();
    EXPECT_TRUE(endsSoon(sleeper));
    EXPECT_EQ(child.reap(), std::optional<int>(4));
}

TEST(SupervisedChild, DestroyingItEndsAndCollectsAProgramStillRunning)
{
    pid_t pid = -1;
    const auto started = Clock::now();
    {
        SupervisedChild child(grace, SupervisedChild::TerminateScope::program);
        ASSERT_EQ(startShell(child, QStringLiteral("trap '' TERM; echo $$; while :; do sleep 1; done")), 0);
        char buffer[32] = {};
        ASSERT_GT(::read(child.output(), buffer, sizeof buffer - 1), 0);
        pid = pid_t(atoi(buffer));
        ASSERT_GT(pid, 0);
    }
    EXPECT_TRUE(reaped(pid)); // neither running nor a zombie
    EXPECT_LT(Clock::now() - started, 10s);
}
