#include "EventLog.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../common/Clock.h"

namespace mpc::EventLog {

void write(const std::string &text) {
    constexpr const char *kPath = "/run/acvs/events.log";
    struct stat st{};
    if (stat(kPath, &st) == 0 && st.st_size > 65536) rename(kPath, "/run/acvs/events.log.1");
    int fd = open(kPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[256];
    int n = snprintf(line, sizeof line, "%llu %s\n", static_cast<unsigned long long>(sim::monotonicMs()), text.c_str());
    if (n > 0) (void)!::write(fd, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
    close(fd);
}

}  // namespace mpc::EventLog
