#include "MPCCommand.h"

#include "SupervisedChild.h"

#include "core/SL.h"
#include "core/ScreenError.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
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

// One pipe's reader: keeps the first `limit` bytes, reads and drops the rest.
// The pipe itself belongs to the child; the reader only stops using it.
struct Collector
{
    int fd = -1;
    qsizetype limit;
    QByteArray data;

    bool open() const { return fd >= 0; }

    void drain()
    {
        char buffer[16384];
        while (open()) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                const qsizetype keep = std::min<qsizetype>(n, limit - data.size());
                if (keep > 0)
                    data.append(buffer, keep);
            } else if (n == 0) {
                fd = -1;
            } else if (errno == EINTR) {
                continue;
            } else {
                if (errno != EAGAIN)
                    fd = -1;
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
            fds[count++] = pollfd{c->fd, POLLIN, 0};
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

Collector collector(int fd, qsizetype limit)
{
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return Collector{fd, limit, {}};
}

// With `combined`, standard error shares standard output's pipe and limit.
MPCCommandResult execute(const QString &executable, const QStringList &arguments,
                         const QMap<QString, QString> &environment, std::chrono::milliseconds timeout, bool combined)
{
    // The terminate request reaches whatever the program started too.
    SupervisedChild child(MPCCommand::terminateGrace, SupervisedChild::TerminateScope::group);
    const int error =
        child.start(executable, arguments, environment, SupervisedChild::Input::none,
                    combined ? SupervisedChild::Errors::intoOutput : SupervisedChild::Errors::pipe);
    if (error != 0)
        failWithErrno(executable, error);
    Collector out = collector(child.output(), MPCCommand::outputLimit);
    Collector err = collector(child.error(), MPCCommand::errorLimit);

    const Clock::time_point deadline = Clock::now() + timeout;
    constexpr std::chrono::milliseconds tick{20};
    bool ended = child.hasExited();
    while (!ended && Clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        collect(out, err, std::clamp(left, std::chrono::milliseconds(0), tick));
        ended = child.hasExited();
    }

    if (!ended) {
        child.terminate();
        const Clock::time_point grace = Clock::now() + MPCCommand::terminateGrace;
        while (Clock::now() < grace) {
            collect(out, err, std::chrono::duration_cast<std::chrono::milliseconds>(grace - Clock::now()));
        }
        child.kill();
        // The time-out is the failure to report, however the program ended.
        child.reap();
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
            child.kill();
            limit = Clock::now() + drainLimit;
            while ((out.open() || err.open()) && Clock::now() < limit)
                collect(out, err, tick);
            break;
        }
        collect(out, err, tick);
    }
    const std::optional<int> code = child.reap();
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
