#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/types.h>

// One outside program from its start to its exit status: the parent's ends of
// its pipes, a terminate request that becomes a kill when the program has not
// ended within its grace, and reaping.
//
// The program runs in a process group of its own (a terminal's Ctrl-C reaches
// the application, not the program: the application decides how to stop it).
// It stays unreaped until reap() collects it, so its pid and process group
// cannot pass to another process while a signal may still be sent to them.
//
// terminate(), kill(), running() and hasExited() may be called from any
// thread; start(), waitForExit() and reap() from the thread that owns the
// program. The pipe ends stay open until destruction; whoever uses one makes
// sure its use has ended by then.
class SupervisedChild
{
public:
    // The program's standard input: the null device, or a pipe.
    enum class Input { none, pipe };
    // Its standard error: a pipe of its own, or standard output's pipe.
    enum class Errors { pipe, intoOutput };
    // Whom the terminate request reaches: the program alone (it ends what it
    // started itself, as ssh ends its remote command), or its process group.
    // The kill always reaches both.
    enum class TerminateScope { program, group };

    SupervisedChild(std::chrono::milliseconds killGrace, TerminateScope scope);
    // A program still unreaped is terminated and reaped (at most about
    // killGrace when it ignores the request).
    ~SupervisedChild();

    SupervisedChild(const SupervisedChild &) = delete;
    SupervisedChild &operator=(const SupervisedChild &) = delete;

    // Starts `executable` (an absolute path; no shell) with `arguments` and
    // this process's environment with `environment` set over it. 0, or the
    // error number of the pipe or spawn that failed (nothing runs then).
    int start(const QString &executable, const QStringList &arguments, const QMap<QString, QString> &environment,
              Input input, Errors errors);

    // The parent's ends of the pipes; -1 where there is none.
    int input() const { return m_input; }
    int output() const { return m_output; }
    int error() const { return m_error; }

    // Started, and not seen to have exited.
    bool running();
    // Whether the program has exited, without reaping it; one that cannot be
    // waited for (someone else reaped it) counts as exited, and so does one
    // never started or already reaped: nothing of it runs.
    bool hasExited();
    // Waits, without reaping, until the program has exited or `deadline`
    // passes: whether it has exited.
    bool waitForExit(std::chrono::steady_clock::time_point deadline);

    // Asks the program (or its group) to end; once its grace has passed
    // without the program exiting, kills its group. Returns at once; only the
    // first call counts, and none before start().
    void terminate();
    // Kills the program's process group now, unless the program is reaped:
    // also whatever it left running after it exited itself.
    void kill();

    // Waits for the program to exit and collects it: its exit status, or 128
    // plus the signal's number when a signal ended it. Nothing, with errno
    // set, when the status cannot be collected (someone else reaped it, as
    // the kernel does while SIGCHLD is ignored) or nothing was started.
    std::optional<int> reap();

private:
    void escalate();
    void closePipes();

    const std::chrono::milliseconds m_killGrace;
    const TerminateScope m_scope;

    // Guards the program's state below; held while signalling it, so that no
    // signal is sent once it is reaped.
    std::mutex m_lock;
    std::condition_variable m_changed;
    pid_t m_pid = -1;
    bool m_exited = false;
    bool m_reaped = false;
    bool m_terminating = false;
    std::chrono::steady_clock::time_point m_killAt;
    std::thread m_killer; // kills a program that outlives its terminate request

    int m_input = -1;
    int m_output = -1;
    int m_error = -1;
};
