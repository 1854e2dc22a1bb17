#include "Touchscreen.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace mpc {
namespace {

constexpr uint64_t kRetryMs = 250;

// The value a multi-touch axis has in slot 0 now.
bool slotZero(int fd, uint32_t code, int *value) {
    struct {
        uint32_t code;
        int32_t values[1];
    } request{code, {0}};
    if (ioctl(fd, EVIOCGMTSLOTS(sizeof request), &request) != 0) return false;
    *value = request.values[0];
    return true;
}

int openByName() {
    for (int n = 0; n < 64; ++n) {
        char node[64];
        snprintf(node, sizeof node, "/dev/input/event%d", n);
        int fd = ::open(node, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        char name[128] = {};
        if (ioctl(fd, EVIOCGNAME(sizeof name), name) >= 0 && strcmp(name, sim::kTouchPanelName) == 0) return fd;
        ::close(fd);
    }
    return -1;
}

}  // namespace

Touchscreen::~Touchscreen() { close(); }

void Touchscreen::close() {
    if (reader_ >= 0) ::close(reader_);
    reader_ = -1;
    // A finger that was down when the device went away is not down any more.
    down_ = wasDown_ = multiTouch_ = moved_ = false;
    slot_ = 0;
}

bool Touchscreen::keepOpen(uint64_t nowMs) {
    if (reader_ >= 0) return true;
    if (looked_ && nowMs - lastLookMs_ < kRetryMs) return false;
    looked_ = true;
    lastLookMs_ = nowMs;
    reader_ = openByName();
    if (reader_ >= 0) {
        takeCurrentState();
        if (reportedMissing_) fprintf(stderr, "MPC: touchscreen found\n");
        reportedMissing_ = false;
    } else if (!reportedMissing_) {
        fprintf(stderr, "MPC: waiting for the touchscreen \"%s\"\n", sim::kTouchPanelName);
        reportedMissing_ = true;
    }
    return reader_ >= 0;
}

// The device outlives its readers and the kernel passes on only axis values
// that change, so a touch at the last touch's point comes without positions:
// start from where the device is now, not from zero.
void Touchscreen::takeCurrentState() {
    input_absinfo abs{};
    if (ioctl(reader_, EVIOCGABS(ABS_X), &abs) == 0) x_ = abs.value;
    if (ioctl(reader_, EVIOCGABS(ABS_Y), &abs) == 0) y_ = abs.value;
    if (ioctl(reader_, EVIOCGABS(ABS_MT_SLOT), &abs) == 0) slot_ = abs.value;
    int value = 0;
    if (slotZero(reader_, ABS_MT_POSITION_X, &value)) x_ = value;
    if (slotZero(reader_, ABS_MT_POSITION_Y, &value)) y_ = value;
    if (slotZero(reader_, ABS_MT_TRACKING_ID, &value)) down_ = wasDown_ = value >= 0;
}

void Touchscreen::handleEvents() {
    input_event events[64];
    for (;;) {
        ssize_t n = read(reader_, events, sizeof events);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) {
            // ENODEV: the device is gone; look for it again.
            close();
            return;
        }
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
