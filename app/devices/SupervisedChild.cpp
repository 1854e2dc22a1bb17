#include "SupervisedChild.h"

#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How often an exit is looked for while waiting without reaping.
constexpr std::chrono::milliseconds exitPoll{5};

void closeBoth(int fds[2])
{
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace

SupervisedChild::SupervisedChild(std::chrono::milliseconds killGrace, TerminateScope scope)
    : m_killGrace(killGrace), m_scope(scope)
{
}

SupervisedChild::~SupervisedChild()
{
    bool unreaped;
    {
        std::lock_guard guard(m_lock);
        unreaped = m_pid > 0 && !m_reaped;
    }
    if (unreaped) {
        terminate();
        reap();
    }
    if (m_killer.joinable())
        m_killer.join();
    closePipes();
}

int SupervisedChild::start(const QString &executable, const QStringList &arguments,
                           const QMap<QString, QString> &environment, Input input, Errors errors)
{
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (input == Input::pipe && ::pipe2(in, O_CLOEXEC) != 0)
        return errno;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        const int error = errno;
        if (input == Input::pipe)
            closeBoth(in);
        return error;
    }
    if (errors == Errors::pipe && ::pipe2(err, O_CLOEXEC) != 0) {
        const int error = errno;
        if (input == Input::pipe)
            closeBoth(in);
        closeBoth(out);
        return error;
    }

    int spawnError = 0;
    const pid_t pid = ChildProcess::spawn(executable, arguments, environment,
                                          {in[0], out[1], errors == Errors::pipe ? err[1] : out[1]}, true,
                                          &spawnError);
    // Only the program holds the other ends now, so its end closes the pipes.
    for (int fd : {in[0], out[1], err[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
    if (pid < 0) {
        for (int fd : {in[1], out[0], err[0]}) {
            if (fd >= 0)
                ::close(fd);
        }
        return spawnError;
    }
    m_input = in[1];
    m_output = out[0];
    m_error = err[0];
    std::lock_guard guard(m_lock);
    m_pid = pid;
    return 0;
}

bool SupervisedChild::running()
{
    std::lock_guard guard(m_lock);
    return m_pid > 0 && !m_exited;
}

bool SupervisedChild::hasExited()
{
    std::lock_guard guard(m_lock);
    if (m_pid <= 0)
        return true;
    if (!m_exited) {
        siginfo_t info{};
        int result;
        while ((result = ::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT)) != 0 && errno == EINTR) {
        }
        if (result != 0 || info.si_pid == m_pid) {
            m_exited = true;
            m_changed.notify_all();
        }
    }
    return m_exited;
}

bool SupervisedChild::waitForExit(std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        if (hasExited())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(exitPoll);
    }
}

void SupervisedChild::terminate()
{
    std::lock_guard guard(m_lock);
    if (m_pid <= 0 || m_exited || m_terminating)
        return;
    ::kill(m_scope == TerminateScope::group ? -m_pid : m_pid, SIGTERM);
    m_terminating = true;
    m_killAt = std::chrono::steady_clock::now() + m_killGrace;
    m_killer = std::thread([this] { escalate(); });
}

void SupervisedChild::escalate()
{
    pthread_setname_np(pthread_self(), "vantler-reaper");
    std::unique_lock guard(m_lock);
    if (m_changed.wait_until(guard, m_killAt, [this] { return m_exited || m_reaped; }))
        return;
    // Not reaped yet, so the pid and the process group are still the program's.
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
}

void SupervisedChild::kill()
{
    std::lock_guard guard(m_lock);
    if (m_pid <= 0 || m_reaped)
        return;
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
}

std::optional<int> SupervisedChild::reap()
{
    {
        std::lock_guard guard(m_lock);
        if (m_pid <= 0) {
            errno = ECHILD;
            return std::nullopt;
        }
    }
    waitForExit(std::chrono::steady_clock::time_point::max());
    int status = 0;
    pid_t reaped;
    int error;
    {
        std::lock_guard guard(m_lock);
        m_exited = true;
        while ((reaped = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
        }
        error = errno;
        m_reaped = true;
        m_pid = -1;
        m_changed.notify_all();
    }
    if (reaped < 0) {
        errno = error;
        return std::nullopt;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    errno = ECHILD;
    return std::nullopt;
}

void SupervisedChild::closePipes()
{
    for (int *fd : {&m_input, &m_output, &m_error}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}
