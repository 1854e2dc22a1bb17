// sim-probe: looks at the simulated instrument from inside, for its tests.
//   sim-probe display SAMPLES       lit CRTC, its framebuffer, and the distinct
//                                   framebuffer ids seen over up to SAMPLES x
//                                   50 ms (it stops at the second id)
//   sim-probe touchscreen           the "ILI2117 Touchscreen" devices and axes
//   sim-probe touch down|move|up X Y [FD]   a touch at landscape pixel (X, Y),
//                                   written into the touchscreen's event node,
//                                   or into FD, that node opened earlier
//   sim-probe bridge CODE [HOLD_MS] one request to the control bridge; a held
//                                   request stays open HOLD_MS before closing
//   sim-probe sequencer             one sequencer snapshot read from
//                                   /usr/bin/MPC's memory by its layout
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <drm/drm.h>
#include <drm/drm_mode.h>
#include <fcntl.h>
#include <linux/input.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "../common/Socket.h"

namespace {

uint64_t ptr(const void *p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }

int display(int samples) {
    int fd = open("/dev/dri/card0", O_RDWR | O_CLOEXEC);
    if (fd < 0) return perror("card0"), 1;
    ioctl(fd, DRM_IOCTL_DROP_MASTER, nullptr);
    drm_mode_card_res res{};
    if (ioctl(fd, DRM_IOCTL_MODE_GETRESOURCES, &res) != 0 || !res.count_crtcs) return 1;
    std::vector<uint32_t> crtcs(res.count_crtcs);
    res = {};
    res.count_crtcs = uint32_t(crtcs.size());
    res.crtc_id_ptr = ptr(crtcs.data());
    if (ioctl(fd, DRM_IOCTL_MODE_GETRESOURCES, &res) != 0) return 1;
    std::set<uint32_t> ids;
    for (int i = 0; i < samples; ++i) {
        for (uint32_t id : crtcs) {
            drm_mode_crtc c{};
            c.crtc_id = id;
            if (ioctl(fd, DRM_IOCTL_MODE_GETCRTC, &c) != 0 || !c.fb_id || !c.mode_valid) continue;
            if (ids.insert(c.fb_id).second) {
                drm_mode_fb_cmd2 fb{};
                fb.fb_id = c.fb_id;
                if (ioctl(fd, DRM_IOCTL_MODE_GETFB2, &fb) == 0) {
                    printf("framebuffer %u %ux%u format %.4s mode %ux%u\n", c.fb_id, fb.width, fb.height,
                           reinterpret_cast<const char *>(&fb.pixel_format), c.mode.hdisplay, c.mode.vdisplay);
                    for (uint32_t h : fb.handles)
                        if (h) {
                            drm_gem_close g{h, 0};
                            ioctl(fd, DRM_IOCTL_GEM_CLOSE, &g);
                        }
                }
            }
            break;
        }
        // Two ids prove page flipping; a busy machine may need longer for it.
        if (ids.size() >= 2) break;
        if (i + 1 < samples) usleep(50000);
    }
    printf("distinct %zu\n", ids.size());
    return ids.empty() ? 1 : 0;
}

struct Device {
    int number = -1;
    input_absinfo x{}, y{};
};

std::vector<Device> touchscreens() {
    std::vector<Device> found;
    for (int n = 0; n < 64; ++n) {
        char path[64];
        snprintf(path, sizeof path, "/dev/input/event%d", n);
        int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        char name[128] = {};
        Device d;
        d.number = n;
        if (ioctl(fd, EVIOCGNAME(sizeof name), name) >= 0 && strcmp(name, "ILI2117 Touchscreen") == 0 &&
            ioctl(fd, EVIOCGABS(ABS_MT_POSITION_X), &d.x) == 0 && ioctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &d.y) == 0)
            found.push_back(d);
        close(fd);
    }
    return found;
}

int touchscreen() {
    auto found = touchscreens();
    for (const Device &d : found)
        printf("event%d x=%d..%d y=%d..%d\n", d.number, d.x.minimum, d.x.maximum, d.y.minimum, d.y.maximum);
    printf("count %zu\n", found.size());
    return found.size() == 1 ? 0 : 1;
}

// Writes events the way the capture agent does: picture (x, y) becomes
// X = y down the picture, Y = from the right edge.
int touch(const char *phase, int x, int y, int heldFd) {
    Device d;
    int fd = heldFd;
    if (fd >= 0) {
        // Whatever the node is now, it is the device it was when it was opened.
        if (ioctl(fd, EVIOCGABS(ABS_MT_POSITION_X), &d.x) != 0 || ioctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &d.y) != 0)
            return perror("held touchscreen"), 1;
    } else {
        auto found = touchscreens();
        if (found.size() != 1) return fprintf(stderr, "no single touchscreen\n"), 1;
        d = found[0];
        char path[64];
        snprintf(path, sizeof path, "/dev/input/event%d", d.number);
        fd = open(path, O_WRONLY | O_CLOEXEC);
        if (fd < 0) return perror(path), 1;
    }
    int tx = d.x.minimum + (d.x.maximum - d.x.minimum) * y / 799;
    int ty = d.y.maximum - (d.y.maximum - d.y.minimum) * x / 1279;
    std::vector<input_event> events;
    auto add = [&](int type, int code, int value) {
        input_event e{};
        e.type = uint16_t(type);
        e.code = uint16_t(code);
        e.value = value;
        events.push_back(e);
    };
    add(EV_ABS, ABS_MT_SLOT, 0);
    if (strcmp(phase, "up") == 0) {
        add(EV_ABS, ABS_MT_TRACKING_ID, -1);
        add(EV_KEY, BTN_TOUCH, 0);
    } else {
        if (strcmp(phase, "down") == 0) {
            add(EV_ABS, ABS_MT_TRACKING_ID, int(getpid() % 65534) + 1);
            add(EV_KEY, BTN_TOUCH, 1);
        }
        add(EV_ABS, ABS_MT_POSITION_X, tx);
        add(EV_ABS, ABS_MT_POSITION_Y, ty);
        add(EV_ABS, ABS_X, tx);
        add(EV_ABS, ABS_Y, ty);
    }
    add(EV_SYN, SYN_REPORT, 0);
    for (const input_event &e : events)
        if (write(fd, &e, sizeof e) != ssize_t(sizeof e)) return perror("write"), 1;
    close(fd);
    return 0;
}

int bridge(int code, int holdMs) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address = sim::socketAddress("/run/vantler/keys.sock");
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return perror("connect"), 1;
    uint8_t request = uint8_t(code);
    if (send(fd, &request, 1, MSG_NOSIGNAL) != 1) return perror("send"), 1;
    uint8_t reply[16];
    ssize_t n = sim::receiveWithin(fd, reply, sizeof reply, 350);
    printf("reply");
    for (ssize_t i = 0; i < n; ++i) printf(" %u", reply[i]);
    printf("\n");
    fflush(stdout);
    if (holdMs > 0) usleep(useconds_t(holdMs) * 1000);
    close(fd);
    return n > 0 ? 0 : 1;
}

// --- sequencer -------------------------------------------------------------

struct Region {
    uint32_t start, end;
    bool scan;
};

struct Memory {
    int fd;
    std::vector<Region> regions;
    bool read(uint32_t address, void *out, size_t size) const {
        return address && pread(fd, out, size, off_t(address)) == ssize_t(size);
    }
    uint32_t word(uint32_t address) const {
        uint32_t v = 0;
        return read(address, &v, 4) ? v : 0;
    }
};

int findApplication() {
    int found = -1, count = 0;
    DIR *proc = opendir("/proc");
    while (dirent *e = proc ? readdir(proc) : nullptr) {
        char *end;
        long pid = strtol(e->d_name, &end, 10);
        if (*end || pid < 2) continue;
        char link[64], target[256] = {};
        snprintf(link, sizeof link, "/proc/%ld/exe", pid);
        if (readlink(link, target, sizeof target - 1) > 0 && strcmp(target, "/usr/bin/MPC") == 0) {
            found = int(pid);
            ++count;
        }
    }
    if (proc) closedir(proc);
    return count == 1 ? found : -1;
}

int sequencer() {
    int pid = findApplication();
    if (pid < 0) return fprintf(stderr, "no single /usr/bin/MPC process\n"), 1;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/exe", pid);
    uint8_t image[544];
    int exe = open(path, O_RDONLY | O_CLOEXEC);
    if (exe < 0 || pread(exe, image, sizeof image, 0) != ssize_t(sizeof image)) return 1;
    close(exe);
    const uint8_t elf[6] = {0x7F, 'E', 'L', 'F', 1, 1};
    const uint8_t note[16] = {4, 0, 0, 0, 20, 0, 0, 0, 3, 0, 0, 0, 'G', 'N', 'U', 0};
    if (memcmp(image, elf, 6) != 0 || image[18] != 0x28 || memcmp(image + 508, note, 16) != 0)
        return fprintf(stderr, "not the expected image\n"), 1;
    printf("build-id ");
    for (int i = 0; i < 20; ++i) printf("%02x", image[524 + i]);
    printf("\n");

    snprintf(path, sizeof path, "/proc/%d/maps", pid);
    FILE *maps = fopen(path, "r");
    Memory m{};
    uint32_t base = 0xFFFFFFFF;
    char line[1024];
    while (maps && fgets(line, sizeof line, maps)) {
        unsigned start, end, major, minor, inode;
        unsigned long long offset;
        char perms[5];
        int at = 0;
        if (sscanf(line, "%x-%x %4s %llx %x:%x %u %n", &start, &end, perms, &offset, &major, &minor, &inode, &at) < 7)
            continue;
        std::string name = line + at;
        if (!name.empty() && name.back() == '\n') name.pop_back();
        bool candidate = name == "/usr/bin/MPC" || name == "[heap]" || (name.empty() && end - start <= 8388608);
        m.regions.push_back({start, end, perms[0] == 'r' && perms[1] == 'w' && candidate});
        if (name == "/usr/bin/MPC" && offset <= start) base = std::min<uint32_t>(base, start - uint32_t(offset));
    }
    if (maps) fclose(maps);
    if (base == 0xFFFFFFFF) return fprintf(stderr, "no image base\n"), 1;
    printf("base 0x%x\n", base);

    snprintf(path, sizeof path, "/proc/%d/mem", pid);
    m.fd = open(path, O_RDONLY | O_CLOEXEC);
    if (m.fd < 0) return perror(path), 1;
    uint32_t a = 0, b = 0;
    int hitsA = 0, hitsB = 0;
    std::vector<uint32_t> chunk(16384);
    for (const Region &r : m.regions) {
        if (!r.scan) continue;
        for (uint32_t at = r.start; at < r.end; at += 65536) {
            uint32_t size = std::min<uint32_t>(65536, r.end - at);
            if (!m.read(at, chunk.data(), size)) break;
            for (uint32_t i = 0; i < size / 4; ++i) {
                if (chunk[i] == base + 0x6E08B58) a = at + 4 * i, ++hitsA;
                if (chunk[i] == base + 0x6E45B88) b = at + 4 * i, ++hitsB;
            }
        }
    }
    printf("anchor-a %d anchor-b %d\n", hitsA, hitsB);
    if (hitsA != 1 || hitsB != 1) return 1;

    uint32_t p = m.word(a + 0x68), c = m.word(p + 0x400), d = m.word(b + 0x68), e = m.word(d + 0x30);
    bool types = m.word(c) == base + 0x6E77558 && m.word(d) == base + 0x6E06B08 && m.word(e) == base + 0x6EA1F68 &&
                 m.word(e + 0x270) == base + 0x6E07100 && m.word(p + 0x210) == 0;
    if (!types) return fprintf(stderr, "object types do not match\n"), 1;
    int64_t position = 0, length = 0;
    m.read(c + 0xA8, &position, 8);
    m.read(e + 0x1A8, &length, 8);
    int32_t bars = int32_t(m.word(e + 0x100)), count = int32_t(m.word(e + 0x2DC));
    uint32_t head = e + 0x2D4, node = m.word(head), previous = head;
    int64_t s = 0, lastS = 0;
    int32_t lastN = 0, lastQ = 0, lastF = 0, segN = 0, segQ = 0, segF = 0;
    int64_t segS = 0;
    for (int i = 0; i < count; ++i) {
        if (node == head || m.word(node + 4) != previous) return fprintf(stderr, "broken node list\n"), 1;
        int32_t n = int32_t(m.word(node + 8)), q = int32_t(m.word(node + 0xC)), f = int32_t(m.word(node + 0x10));
        s = i == 0 ? 0 : lastS + int64_t(f - lastF) * lastN * lastQ;
        if (s <= position) segN = n, segQ = q, segF = f, segS = s;
        lastS = s, lastN = n, lastQ = q, lastF = f;
        previous = node;
        node = m.word(node);
    }
    if (node != head || m.word(e + 0x2D8) != previous) return fprintf(stderr, "list end mismatch\n"), 1;
    int64_t total = lastS + int64_t(bars - lastF) * lastN * lastQ;
    if (total != length) return fprintf(stderr, "length %lld != %lld\n", (long long)length, (long long)total), 1;
    int64_t r = position - segS;
    uint8_t playing = 0, loop = 0;
    m.read(c + 0x114, &playing, 1);
    m.read(e + 0x258, &loop, 1);
    uint32_t la = m.word(e + 0x12C), lb = m.word(e + 0x168);
    double tempo = 0;
    m.read(m.word(a + 0x78) + 0x58, &tempo, 8);
    printf("generation %u bar %lld beat %lld tick %lld meter %d tempo %lld playing %u loop %u range %u-%u bars %d\n", e,
           (long long)(segF + r / (segN * segQ) + 1), (long long)((r % (segN * segQ)) / segQ + 1),
           (long long)((r % segQ) / 10), segN * 100 + 3840 / segQ, (long long)std::floor(tempo * 100 + 0.5),
           playing, loop, la + 1, lb, bars);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "display") return display(argc > 2 ? atoi(argv[2]) : 1);
    if (command == "touchscreen") return touchscreen();
    if (command == "touch" && (argc == 5 || argc == 6))
        return touch(argv[2], atoi(argv[3]), atoi(argv[4]), argc == 6 ? atoi(argv[5]) : -1);
    if (command == "bridge" && argc >= 3) return bridge(atoi(argv[2]), argc > 3 ? atoi(argv[3]) : 0);
    if (command == "sequencer") return sequencer();
    fprintf(stderr, "usage: sim-probe display N | touchscreen | touch down|move|up X Y | bridge CODE [HOLD_MS] | sequencer\n");
    return 2;
}
