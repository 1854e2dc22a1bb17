#include "MPCCommand.h"

#include "ChildProcess.h"

#include "core/SL.h"
#include "core/ScreenError.h"


#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// After the program has ended, how long its leftovers may hold the pipes.
constexpr std::chrono::milliseconds drainLimit{1000};

[[noreturn]] void failWithErrno(const QString &what, int error)
{
    throw ScreenError::invalid(QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error))));
}

struct Fd
{
    int fd = -1;
    ~Fd() { close(); }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// One pipe's reader: keeps the first `limit` bytes, reads and drops the rest.
struct Collector
{
    Fd pipe;
    qsizetype limit;
    QByteArray data;

    bool open() const { return pipe.fd >= 0; }

    void drain()
    {
        char buffer[16384];
        while (open()) {
            const ssize_t n = ::read(pipe.fd, buffer, sizeof buffer);
            if (n > 0) {
                const qsizetype keep = std::min<qsizetype>(n, limit - data.size());
                if (keep > 0)
                    data.append(buffer, keep);
            } else if (n == 0) {
                pipe.close();
            } else if (errno == EINTR) {
                continue;
            } else {
                if (errno != EAGAIN)
                    pipe.close();
                return;
            }
        }
    }
};

// Waits up to `wait` for data on the open pipes and takes what is there.
void collect(Collector &out, Collector &err, std::chrono::milliseconds wait)
{
    std::array<pollfd, 2> fds{};
    nfds_t count = 0;
    for (Collector *c : {&out, &err}) {
        if (c->open())
            fds[count++] = pollfd{c->pipe.fd, POLLIN, 0};
    }
    if (count == 0) {
        std::this_thread::sleep_for(wait);
        return;
    }
    const int ready = ::poll(fds.data(), count, int(std::max<qint64>(0, wait.count())));
    if (ready > 0) {
        out.drain();
        err.drain();
    }
}

// Whether the child has ended, without reaping it: while it is unreaped its
// pid, and so its process group, cannot be taken by another process.
bool hasEnded(pid_t pid)
{
    siginfo_t info{};
    while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR)
            return true;
    }
    return info.si_pid == pid;
}

// The child's exit status, or nothing with errno set when it cannot be
// collected (someone else reaped it, as the kernel does while SIGCHLD is
// ignored): then how it ended is unknown.
std::optional<int> reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::nullopt;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return status;
}

void makePipe(Fd &readEnd, Fd &writeEnd)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        failWithErrno(QStringLiteral("pipe"), errno);
    readEnd.fd = fds[0];
    writeEnd.fd = fds[1];
    ::fcntl(readEnd.fd, F_SETFL, ::fcntl(readEnd.fd, F_GETFL) | O_NONBLOCK);
}

pid_t spawn(const QString &executable, const QStringList &arguments, const QMap<QString, QString> &environment,
            int outFd, int errFd)
{
    int error = 0;
    const pid_t pid = ChildProcess::spawn(executable, arguments, environment, {-1, outFd, errFd}, true, &error);
    if (pid < 0)
        failWithErrno(executable, error);
    return pid;
}

} // namespace

namespace {

// With `combined`, standard error shares standard output's pipe and limit.
MPCCommandResult execute(const QString &executable, const QStringList &arguments,
                         const QMap<QString, QString> &environment, std::chrono::milliseconds timeout, bool combined)
{
    Collector out{{}, MPCCommand::outputLimit, {}};
    Collector err{{}, MPCCommand::errorLimit, {}};
    Fd outWrite, errWrite;
    makePipe(out.pipe, outWrite);
    if (!combined)
        makePipe(err.pipe, errWrite);
    const pid_t pid =
        spawn(executable, arguments, environment, outWrite.fd, combined ? outWrite.fd : errWrite.fd);
    // Only the child holds the write ends now, so its end closes the pipes.
    outWrite.close();
    errWrite.close();

    const Clock::time_point deadline = Clock::now() + timeout;
    constexpr std::chrono::milliseconds tick{20};
    bool ended = hasEnded(pid);
    while (!ended && Clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        collect(out, err, std::clamp(left, std::chrono::milliseconds(0), tick));
        ended = hasEnded(pid);
    }

    if (!ended) {
        ::kill(-pid, SIGTERM);
        const Clock::time_point grace = Clock::now() + MPCCommand::terminateGrace;
        while (Clock::now() < grace) {
            collect(out, err, std::chrono::duration_cast<std::chrono::milliseconds>(grace - Clock::now()));
        }
        ::kill(-pid, SIGKILL);
        // The time-out is the failure to report, however the child ended.
        reap(pid);
        const Clock::time_point limit = Clock::now() + drainLimit;
        while ((out.open() || err.open()) && Clock::now() < limit)
            collect(out, err, tick);
        throw ScreenError::invalid(SL::tr(QStringLiteral("MPC не ответил вовремя.")));
    }

    // Whatever is still buffered, until both pipes report their end; anything
    // the program left running that still holds them is ended with its group.
    Clock::time_point limit = std::max(deadline, Clock::now() + tick);
    while (out.open() || err.open()) {
        if (Clock::now() >= limit) {
            ::kill(-pid, SIGKILL);
            limit = Clock::now() + drainLimit;
            while ((out.open() || err.open()) && Clock::now() < limit)
                collect(out, err, tick);
            break;
        }
        collect(out, err, tick);
    }
    const std::optional<int> code = reap(pid);
    if (!code)
        failWithErrno(executable + QStringLiteral(": waitpid"), errno);
    return {QString::fromUtf8(out.data), QString::fromUtf8(err.data), *code};
}

} // namespace

MPCCommandResult MPCCommand::run(const QString &executable, const QStringList &arguments,
                                 const QMap<QString, QString> &environment, std::chrono::milliseconds timeout)
{
    return execute(executable, arguments, environment, timeout, false);
}

MPCCommandResult MPCCommand::runCombined(const QString &executable, const QStringList &arguments,
                                         const QMap<QString, QString> &environment,
                                         std::chrono::milliseconds timeout)
{
    return execute(executable, arguments, environment, timeout, true);
}
