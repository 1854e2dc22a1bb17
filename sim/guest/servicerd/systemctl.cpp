// /usr/bin/systemctl for the instrument's service manager (servicerd): the
// subset of systemd's command line that the instrument's scripts use.
//   systemctl is-active [--quiet] UNIT
//   systemctl show -p PROPERTY [--value] UNIT   (InvocationID, ActiveState, MainPID)
//   systemctl [--no-block] start|stop|restart UNIT
//   systemctl status UNIT
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "../common/Socket.h"
#include "Protocol.h"

namespace {

bool ask(const std::string &verb, const std::string &unit, std::string &reply) {
    int fd = sim::connectSeqpacket(servicerd::kSocket);
    if (fd < 0) {
        fprintf(stderr, "System has not been booted with servicerd as init system. Failed to connect to bus.\n");
        return false;
    }
    std::string request = verb + " " + unit;
    char buffer[256];
    ssize_t n = -1;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()))
        n = sim::receiveWithin(fd, buffer, sizeof buffer, 5000);
    close(fd);
    if (n < 0) {
        fprintf(stderr, "Failed to talk to servicerd.\n");
        return false;
    }
    reply.assign(buffer, size_t(n));
    if (reply.rfind("error: ", 0) == 0) {
        fprintf(stderr, "Unit %s: %s\n", unit.c_str(), reply.c_str() + 7);
        return false;
    }
    return true;
}

int usage() {
    fprintf(stderr, "usage: systemctl [--quiet] [--no-block] is-active|show|start|stop|restart|status UNIT\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    bool quiet = false, noBlock = false, valueOnly = false;
    std::string property;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--quiet" || a == "-q") quiet = true;
        else if (a == "--no-block") noBlock = true;
        else if (a == "--value") valueOnly = true;
        else if ((a == "-p" || a == "--property") && i + 1 < argc) property = argv[++i];
        else if (a.rfind("--property=", 0) == 0) property = a.substr(11);
        else if (a.rfind("-", 0) == 0) return usage();
        else words.push_back(a);
    }
    if (words.size() != 2) return usage();
    const std::string &verb = words[0], &unit = words[1];
    std::string reply;

    if (verb == "is-active") {
        if (!ask("state", unit, reply)) return 4;
        if (!quiet) printf("%s\n", reply.c_str());
        return reply == "active" ? 0 : 3;
    }
    if (verb == "show") {
        std::string value;
        if (property == "InvocationID") {
            if (!ask("invocation", unit, value)) return 1;
        } else if (property == "ActiveState") {
            if (!ask("state", unit, value)) return 1;
        } else if (property == "MainPID") {
            if (!ask("pid", unit, value)) return 1;
        } else {
            return usage();
        }
        if (valueOnly) printf("%s\n", value.c_str());
        else printf("%s=%s\n", property.c_str(), value.c_str());
        return 0;
    }
    if (verb == "start" || verb == "stop" || verb == "restart") {
        std::string before;
        if (verb == "restart" && !noBlock) ask("invocation", unit, before);
        if (!ask(verb, unit, reply)) return 1;
        if (noBlock) return 0;
        // Wait for the job to finish, as systemctl does by default.
        for (int i = 0; i < 300; ++i) {
            std::string s, id;
            if (!ask("state", unit, s)) return 1;
            if (verb == "stop" ? (s == "inactive" || s == "failed")
                               : (s == "active" && ask("invocation", unit, id) && id != before))
                return 0;
            usleep(100000);
        }
        fprintf(stderr, "Job for %s timed out.\n", unit.c_str());
        return 1;
    }
    if (verb == "status") {
        std::string s, id, pid;
        if (!ask("state", unit, s) || !ask("invocation", unit, id) || !ask("pid", unit, pid)) return 4;
        printf("%s\n     Active: %s\n   Main PID: %s\n Invocation: %s\n", unit.c_str(), s.c_str(), pid.c_str(),
               id.c_str());
        return s == "active" ? 0 : 3;
    }
    return usage();
}
