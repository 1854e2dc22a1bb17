// servicerd: the instrument's service manager, standing in for systemd as
// process 1. Starts the units listed in /etc/servicerd/units ("NAME COMMAND
// ARGS..." per line), restarts them when they die, gives every start a fresh
// invocation id, reaps every orphan, and answers /usr/bin/systemctl.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "../common/Clock.h"
#include "../common/Socket.h"
#include "Protocol.h"

namespace {

constexpr uint64_t kStopTimeoutNs = 5000000000ull;
constexpr uint64_t kCrashDelayNs = 1000000000ull;

struct Unit {
    std::string name;
    std::vector<std::string> argv;
    pid_t pid = 0;
    std::string invocation;
    bool wanted = true;          // should be running
    bool stopping = false;       // SIGTERM sent, waiting for the exit
    uint64_t killAtNs = 0;       // when a stopping unit gets SIGKILL
    uint64_t startAtNs = 0;      // when a wanted, stopped unit starts again
    bool failed = false;
};

std::vector<Unit> units;

std::string newInvocationId() {
    unsigned char bytes[16];
    ssize_t n = getrandom(bytes, sizeof bytes, 0);
    if (n != ssize_t(sizeof bytes)) {
        int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (fd < 0 || read(fd, bytes, sizeof bytes) != ssize_t(sizeof bytes)) abort();
        close(fd);
    }
    std::string id;
    for (unsigned char b : bytes) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02x", b);
        id += hex;
    }
    return id;
}

void log(const char *format, const std::string &name) {
    fprintf(stderr, "servicerd: ");
    fprintf(stderr, format, name.c_str());
    fputc('\n', stderr);
}

void start(Unit &u) {
    if (u.pid) return;
    std::vector<char *> argv;
    for (auto &a : u.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        u.failed = true;
        u.startAtNs = sim::monotonicNs() + kCrashDelayNs;
        return;
    }
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        setsid();
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        setenv("INVOCATION_ID", u.invocation.c_str(), 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    u.pid = pid;
    u.failed = false;
    u.stopping = false;
    log("started %s", u.name);
}

void begin(Unit &u) {
    u.invocation = newInvocationId();
    // The child reads the id from its environment; set it before forking.
    start(u);
}

void stop(Unit &u) {
    if (!u.pid || u.stopping) return;
    kill(u.pid, SIGTERM);
    u.stopping = true;
    u.killAtNs = sim::monotonicNs() + kStopTimeoutNs;
}

Unit *find(const std::string &name) {
    for (Unit &u : units)
        if (u.name == name || u.name == name + ".service") return &u;
    return nullptr;
}

void reap() {
    int status;
    for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
        for (Unit &u : units) {
            if (u.pid != pid) continue;
            bool requested = u.stopping;
            u.pid = 0;
            u.stopping = false;
            u.invocation.clear();
            if (!requested) {
                log("%s ended by itself", u.name);
                u.failed = true;
                u.startAtNs = sim::monotonicNs() + kCrashDelayNs;
            } else {
                u.startAtNs = sim::monotonicNs();
            }
        }
    }
}

std::string state(const Unit &u) {
    if (u.pid) return u.stopping ? "deactivating" : "active";
    if (u.wanted) return "activating";
    return u.failed ? "failed" : "inactive";
}

std::string handle(const std::string &request) {
    size_t space = request.find(' ');
    if (space == std::string::npos) return "error: malformed request";
    std::string verb = request.substr(0, space);
    Unit *u = find(request.substr(space + 1));
    if (!u) return "error: unit not found";
    if (verb == "state") return state(*u);
    if (verb == "invocation") return u->pid && !u->stopping ? u->invocation : "";
    if (verb == "pid") return std::to_string(u->pid);
    if (verb == "start") {
        u->wanted = true;
        if (!u->pid) u->startAtNs = sim::monotonicNs();
        return "ok";
    }
    if (verb == "stop") {
        u->wanted = false;
        stop(*u);
        return "ok";
    }
    if (verb == "restart") {
        u->wanted = true;
        if (u->pid) stop(*u);
        else u->startAtNs = sim::monotonicNs();
        return "ok";
    }
    return "error: unknown verb";
}

void loadUnits() {
    FILE *f = fopen(servicerd::kUnitsFile, "r");
    if (!f) return;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        Unit u;
        for (char *save = nullptr, *word = strtok_r(line, " \t\n", &save); word;
             word = strtok_r(nullptr, " \t\n", &save)) {
            if (u.name.empty()) u.name = word;
            else u.argv.emplace_back(word);
        }
        if (!u.name.empty() && u.name[0] != '#' && !u.argv.empty()) units.push_back(std::move(u));
    }
    fclose(f);
}

}  // namespace

int main() {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGCHLD);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGHUP);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    signal(SIGPIPE, SIG_IGN);
    int signals = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);

    loadUnits();
    int listener = sim::listenSeqpacket(servicerd::kSocket, 0600);
    if (listener < 0) perror("servicerd: socket");
    for (Unit &u : units) u.startAtNs = sim::monotonicNs();

    for (;;) {
        uint64_t now = sim::monotonicNs();
        for (Unit &u : units) {
            if (u.stopping && now >= u.killAtNs) {
                kill(u.pid, SIGKILL);
                u.killAtNs = now + kStopTimeoutNs;
            }
            if (!u.pid && u.wanted && u.startAtNs && now >= u.startAtNs) {
                u.startAtNs = 0;
                begin(u);
            }
        }
        pollfd fds[2] = {{signals, POLLIN, 0}, {listener, POLLIN, 0}};
        poll(fds, 2, 100);
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            while (read(signals, &info, sizeof info) == ssize_t(sizeof info)) {
            }
            reap();
        }
        if (fds[1].revents & POLLIN) {
            for (int c; (c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                char buffer[256];
                ssize_t n = sim::receiveWithin(c, buffer, sizeof buffer - 1, 1000);
                if (n > 0) {
                    std::string reply = handle(std::string(buffer, size_t(n)));
                    send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
                }
                close(c);
            }
        }
        reap();
    }
}
