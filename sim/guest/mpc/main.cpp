// /usr/bin/MPC, the simulated instrument application: draws the instrument's
// screen on the panel, reads its touchscreen, runs the sequencer and serves
// the control bridge. One thread, one poll loop.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../common/Clock.h"
#include "../common/ControlProtocol.h"
#include "../common/Socket.h"
#include "Canvas.h"
#include "Display.h"
#include "Screen.h"
#include "Touchscreen.h"

namespace {

volatile sig_atomic_t running = 1;

void onTerminate(int) { running = 0; }

void answer(int fd, mpc::Screen &screen) {
    sim::Request request{};
    ssize_t n = recv(fd, &request, sizeof request, MSG_DONTWAIT);
    if (n != sizeof request) return;
    uint64_t now = sim::monotonicNs();
    switch (request.kind) {
    case sim::RequestKind::state: {
        sim::TransportReport report{};
        screen.lamps(report.lamps, now);
        const mpc::Sequencer &s = screen.sequencer();
        mpc::Position p = s.position();
        report.shift = screen.shift();
        report.playing = s.playing();
        report.bar = p.bar;
        report.beat = p.beat;
        report.tick = p.tick;
        report.meter = p.meter;
        report.tempo100 = int32_t(s.tempo() * 100 + 0.5);
        report.loop = s.loop();
        report.loopStart = s.loopStart();
        report.loopEnd = s.loopEnd();
        send(fd, &report, sizeof report, MSG_NOSIGNAL);
        break;
    }
    case sim::RequestKind::press: {
        uint8_t done = screen.press(request.argument, now) ? 1 : 0;
        send(fd, &done, 1, MSG_NOSIGNAL);
        break;
    }
    case sim::RequestKind::shift: {
        screen.setShift(request.argument != 0);
        uint8_t done = 1;
        send(fd, &done, 1, MSG_NOSIGNAL);
        break;
    }
    }
}

}  // namespace

int main() {
    struct sigaction sa{};
    sa.sa_handler = onTerminate;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    mkdir("/run/acvs", 0755);
    mpc::Canvas canvas;
    mpc::Screen screen(canvas);
    mpc::Display display;
    if (!display.open()) return 1;
    mpc::Touchscreen touchscreen([&](mpc::TouchPhase phase, int x, int y) {
        screen.touch(phase, x, y, sim::monotonicNs());
    });
    int listener = sim::listenSeqpacket(sim::kApplicationSocket, 0600);
    if (listener < 0) perror("MPC: control socket");

    std::vector<int> clients;
    while (running) {
        std::vector<pollfd> fds;
        fds.push_back({display.fd(), POLLIN, 0});
        fds.push_back({touchscreen.keepOpen(sim::monotonicMs()) ? touchscreen.fd() : -1, POLLIN, 0});
        fds.push_back({listener, POLLIN, 0});
        for (int c : clients) fds.push_back({c, POLLIN, 0});
        int timeout = screen.sequencer().playing() || display.flipWanted() ? 20 : 200;
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;

        if (fds[0].revents & POLLIN) display.handleEvents();
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) touchscreen.handleEvents();
        clients.clear();
        for (size_t i = 3; i < fds.size(); ++i) {
            if (fds[i].revents & POLLIN) answer(fds[i].fd, screen);
            if (fds[i].revents & (POLLHUP | POLLERR)) close(fds[i].fd);
            else clients.push_back(fds[i].fd);
        }
        if (fds[2].revents & POLLIN) {
            int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) clients.push_back(c);
        }

        screen.tick(sim::monotonicNs());
        display.present(canvas, canvas.takeDirty());
    }
    unlink(sim::kApplicationSocket);
    return 0;
}
