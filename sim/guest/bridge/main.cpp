// vantler-bridge: the instrument's control bridge. Answers lamp queries,
// control presses and shift holds on /run/vantler/keys.sock and keeps
// /run/vantler/transport.state current while the application runs. It talks
// to the application over the application's private control socket.
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../common/Clock.h"
#include "../common/ControlProtocol.h"
#include "../common/Socket.h"

namespace {

constexpr const char *kDirectory = "/run/vantler";
constexpr const char *kKeysSocket = "/run/vantler/keys.sock";
constexpr const char *kStateFile = "/run/vantler/transport.state";
constexpr const char *kStateTemporary = "/run/vantler/.transport.state.new";
constexpr uint8_t kLampQuery = 255;
constexpr uint8_t kShiftHold = 18;
constexpr uint64_t kStateRefreshMs = 250;  // well inside the readers' 800 ms freshness

volatile sig_atomic_t running = 1;
void onTerminate(int) { running = 0; }

// The connection to the application, reopened whenever it went away.
class Application {
public:
    bool request(sim::RequestKind kind, uint8_t argument, void *reply, size_t size) {
        if (fd_ < 0) fd_ = sim::connectSeqpacket(sim::kApplicationSocket);
        if (fd_ < 0) return false;
        sim::Request r{kind, argument};
        if (send(fd_, &r, sizeof r, MSG_NOSIGNAL) != ssize_t(sizeof r) ||
            sim::receiveWithin(fd_, reply, size, 300) != ssize_t(size)) {
            close(fd_);
            fd_ = -1;
            return false;
        }
        return true;
    }

private:
    int fd_ = -1;
};

struct Bridge {
    Application application;
    sim::TransportReport report{};
    bool up = false;
    bool shiftSent = false;
    std::vector<int> holds;
    uint64_t lastWriteMs = 0;
    sim::TransportReport written{};

    void refresh() {
        sim::TransportReport r{};
        bool wasUp = up;
        up = application.request(sim::RequestKind::state, 0, &r, sizeof r);
        if (!up) return;
        report = r;
        // A restarted application starts without shift: tell it again.
        if (!wasUp || bool(report.shift) != !holds.empty()) setShift(!holds.empty(), true);
        writeState();
    }

    void writeState() {
        uint64_t now = sim::monotonicMs();
        bool moved = memcmp(&report.bar, &written.bar, sizeof report - offsetof(sim::TransportReport, bar)) != 0;
        if (!moved && now - lastWriteMs < kStateRefreshMs) return;
        char line[128];
        int n = snprintf(line, sizeof line, "%llu %d %d %d %d %d %d %d %d\n", static_cast<unsigned long long>(now),
                         report.bar, report.beat, report.tick, report.meter, report.tempo100, report.loop,
                         report.loopStart, report.loopEnd);
        int fd = open(kStateTemporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return;
        bool ok = write(fd, line, size_t(n)) == n;
        close(fd);
        if (ok && rename(kStateTemporary, kStateFile) == 0) {
            written = report;
            lastWriteMs = now;
        }
    }

    bool setShift(bool held, bool force = false) {
        if (!force && held == shiftSent) return true;
        uint8_t done = 0;
        if (!application.request(sim::RequestKind::shift, held ? 1 : 0, &done, 1) || done != 1) return false;
        shiftSent = held;
        return true;
    }

    void reply(int fd, uint8_t byte) { send(fd, &byte, 1, MSG_NOSIGNAL); }

    // One request per connection; a shift hold keeps its connection.
    void serve(int fd) {
        uint8_t code = 0;
        if (sim::receiveWithin(fd, &code, 1, 100) != 1) {
            close(fd);
            return;
        }
        if (code == kLampQuery) {
            if (up) send(fd, report.lamps, sizeof report.lamps, MSG_NOSIGNAL);
        } else if (code == kShiftHold) {
            if (setShift(true)) {
                reply(fd, 1);
                holds.push_back(fd);
                return;
            }
            reply(fd, 0);
        } else {
            uint8_t done = 0;
            if (!application.request(sim::RequestKind::press, code, &done, 1)) done = 0;
            reply(fd, done);
            if (done) refresh();
        }
        close(fd);
    }

    void release(size_t index) {
        close(holds[index]);
        holds.erase(holds.begin() + long(index));
        if (holds.empty()) setShift(false);
    }
};

}  // namespace

int main() {
    struct sigaction sa{};
    sa.sa_handler = onTerminate;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // Lamp queries must be answered within 15 ms even while the agent is busy.
    setpriority(PRIO_PROCESS, 0, -10);

    mkdir(kDirectory, 0755);
    int listener = sim::listenSeqpacket(kKeysSocket, 0600);
    if (listener < 0) {
        perror("vantler-bridge: keys.sock");
        return 1;
    }
    Bridge bridge;
    uint64_t nextRefresh = 0;
    while (running) {
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        for (int h : bridge.holds) fds.push_back({h, POLLIN, 0});
        uint64_t now = sim::monotonicMs();
        int timeout = nextRefresh > now ? int(nextRefresh - now) : 0;
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;

        if (fds[0].revents & POLLIN)
            for (int c; (c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) bridge.serve(c);
        // A held connection that says anything or hangs up releases shift.
        for (size_t i = fds.size(); i-- > 1;)
            if (fds[i].revents) bridge.release(i - 1);

        if (sim::monotonicMs() >= nextRefresh) {
            bridge.refresh();
            nextRefresh = sim::monotonicMs() + 50;
        }
    }
    unlink(kKeysSocket);
    return 0;
}
