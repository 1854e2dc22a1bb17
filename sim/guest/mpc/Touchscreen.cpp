#include "Touchscreen.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace mpc {
namespace {

constexpr const char *kName = "ILI2117 Touchscreen";

bool setupAxis(int fd, uint16_t code, int maximum) {
    uinput_abs_setup abs{};
    abs.code = code;
    abs.absinfo.minimum = 0;
    abs.absinfo.maximum = maximum;
    return ioctl(fd, UI_ABS_SETUP, &abs) == 0;
}

// The evdev node of the device just created, found by its uinput system name.
int openEventNode(int uinput) {
    char sysname[64] = {};
    if (ioctl(uinput, UI_GET_SYSNAME(sizeof sysname), sysname) < 0) return -1;
    char path[160];
    snprintf(path, sizeof path, "/sys/devices/virtual/input/%s", sysname);
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (DIR *dir = opendir(path)) {
            int fd = -1;
            while (dirent *entry = readdir(dir)) {
                if (strncmp(entry->d_name, "event", 5) != 0) continue;
                char node[300];
                snprintf(node, sizeof node, "/dev/input/%s", entry->d_name);
                fd = ::open(node, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) break;
            }
            closedir(dir);
            if (fd >= 0) return fd;
        }
        usleep(100000);
    }
    return -1;
}

}  // namespace

Touchscreen::~Touchscreen() {
    if (reader_ >= 0) close(reader_);
    if (uinput_ >= 0) {
        ioctl(uinput_, UI_DEV_DESTROY);
        close(uinput_);
    }
}

bool Touchscreen::open(Handler handler) {
    handler_ = std::move(handler);
    uinput_ = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (uinput_ < 0) {
        perror("MPC: /dev/uinput");
        return false;
    }
    bool ok = ioctl(uinput_, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(uinput_, UI_SET_KEYBIT, BTN_TOUCH) == 0 &&
              ioctl(uinput_, UI_SET_EVBIT, EV_ABS) == 0 && ioctl(uinput_, UI_SET_PROPBIT, INPUT_PROP_DIRECT) == 0;
    for (uint16_t code : {uint16_t(ABS_X), uint16_t(ABS_Y), uint16_t(ABS_MT_SLOT), uint16_t(ABS_MT_POSITION_X),
                          uint16_t(ABS_MT_POSITION_Y), uint16_t(ABS_MT_TRACKING_ID)})
        ok = ok && ioctl(uinput_, UI_SET_ABSBIT, code) == 0;
    ok = ok && setupAxis(uinput_, ABS_X, kMaxX) && setupAxis(uinput_, ABS_Y, kMaxY) &&
         setupAxis(uinput_, ABS_MT_SLOT, 0) && setupAxis(uinput_, ABS_MT_POSITION_X, kMaxX) &&
         setupAxis(uinput_, ABS_MT_POSITION_Y, kMaxY) && setupAxis(uinput_, ABS_MT_TRACKING_ID, 65535);
    uinput_setup setup{};
    setup.id.bustype = BUS_I2C;
    setup.id.vendor = 0x222A;
    setup.id.product = 0x2117;
    strncpy(setup.name, kName, sizeof setup.name - 1);
    ok = ok && ioctl(uinput_, UI_DEV_SETUP, &setup) == 0 && ioctl(uinput_, UI_DEV_CREATE) == 0;
    if (!ok) {
        perror("MPC: create touchscreen");
        return false;
    }
    reader_ = openEventNode(uinput_);
    if (reader_ < 0) {
        fprintf(stderr, "MPC: touchscreen event node not found\n");
        return false;
    }
    return true;
}

void Touchscreen::handleEvents() {
    input_event events[64];
    for (;;) {
        ssize_t n = read(reader_, events, sizeof events);
        if (n <= 0) return;
        for (ssize_t i = 0; i < n / ssize_t(sizeof(input_event)); ++i) {
            const input_event &e = events[i];
            if (e.type == EV_ABS) {
                switch (e.code) {
                case ABS_MT_SLOT: slot_ = e.value; break;
                case ABS_MT_TRACKING_ID:
                    multiTouch_ = true;
                    if (slot_ == 0) down_ = e.value >= 0;
                    break;
                case ABS_MT_POSITION_X: if (slot_ == 0) x_ = e.value, moved_ = true; break;
                case ABS_MT_POSITION_Y: if (slot_ == 0) y_ = e.value, moved_ = true; break;
                case ABS_X: if (!multiTouch_) x_ = e.value, moved_ = true; break;
                case ABS_Y: if (!multiTouch_) y_ = e.value, moved_ = true; break;
                }
            } else if (e.type == EV_KEY && e.code == BTN_TOUCH && !multiTouch_) {
                down_ = e.value != 0;
            } else if (e.type == EV_SYN && e.code == SYN_REPORT) {
                int px = kMaxY - y_, py = x_;
                if (down_ && !wasDown_) handler_(TouchPhase::down, px, py);
                else if (down_ && moved_) handler_(TouchPhase::move, px, py);
                else if (!down_ && wasDown_) handler_(TouchPhase::up, px, py);
                wasDown_ = down_;
                moved_ = false;
            }
        }
    }
}

}  // namespace mpc
