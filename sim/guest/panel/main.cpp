// /usr/sbin/touch-panel: the panel's touch controller, "ILI2117 Touchscreen".
// On the instrument it is a kernel device that exists from boot to power-off,
// whatever its application does; here uinput stands in for the driver, so
// this small process creates the device and keeps it for as long as it runs.
// /init starts it before the service manager: it returns once the device's
// event node is there and goes on in the background, outside every service,
// so restarting the application never takes the device away from the
// programs that hold its node open.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <initializer_list>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "../common/TouchPanel.h"

namespace {

volatile sig_atomic_t running = 1;

void onTerminate(int) { running = 0; }

bool setupAxis(int fd, uint16_t code, int maximum) {
    uinput_abs_setup abs{};
    abs.code = code;
    abs.absinfo.minimum = 0;
    abs.absinfo.maximum = maximum;
    return ioctl(fd, UI_ABS_SETUP, &abs) == 0;
}

bool create(int fd) {
    bool ok = ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(fd, UI_SET_KEYBIT, BTN_TOUCH) == 0 &&
              ioctl(fd, UI_SET_EVBIT, EV_ABS) == 0 && ioctl(fd, UI_SET_PROPBIT, INPUT_PROP_DIRECT) == 0;
    for (uint16_t code : {uint16_t(ABS_X), uint16_t(ABS_Y), uint16_t(ABS_MT_SLOT), uint16_t(ABS_MT_POSITION_X),
                          uint16_t(ABS_MT_POSITION_Y), uint16_t(ABS_MT_TRACKING_ID)})
        ok = ok && ioctl(fd, UI_SET_ABSBIT, code) == 0;
    ok = ok && setupAxis(fd, ABS_X, sim::kTouchPanelMaxX) && setupAxis(fd, ABS_Y, sim::kTouchPanelMaxY) &&
         setupAxis(fd, ABS_MT_SLOT, 0) && setupAxis(fd, ABS_MT_POSITION_X, sim::kTouchPanelMaxX) &&
         setupAxis(fd, ABS_MT_POSITION_Y, sim::kTouchPanelMaxY) && setupAxis(fd, ABS_MT_TRACKING_ID, 65535);
    uinput_setup setup{};
    setup.id.bustype = BUS_I2C;
    setup.id.vendor = 0x222A;
    setup.id.product = 0x2117;
    strncpy(setup.name, sim::kTouchPanelName, sizeof setup.name - 1);
    return ok && ioctl(fd, UI_DEV_SETUP, &setup) == 0 && ioctl(fd, UI_DEV_CREATE) == 0;
}

// Whether the device's evdev node exists and opens, so that whoever starts
// after us finds it.
bool eventNodeReady(int uinput) {
    char sysname[64] = {};
    if (ioctl(uinput, UI_GET_SYSNAME(sizeof sysname), sysname) < 0) return false;
    char path[160];
    snprintf(path, sizeof path, "/sys/devices/virtual/input/%s", sysname);
    DIR *dir = opendir(path);
    if (!dir) return false;
    bool ready = false;
    while (dirent *entry = readdir(dir)) {
        if (strncmp(entry->d_name, "event", 5) != 0) continue;
        char node[300];
        snprintf(node, sizeof node, "/dev/input/%s", entry->d_name);
        int fd = open(node, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            ready = true;
            break;
        }
    }
    closedir(dir);
    return ready;
}

}  // namespace

int main() {
    int uinput = open("/dev/uinput", O_RDWR | O_CLOEXEC);
    if (uinput < 0) {
        perror("touch-panel: /dev/uinput");
        return 1;
    }
    if (!create(uinput)) {
        perror("touch-panel: create the device");
        return 1;
    }
    bool ready = false;
    for (int attempt = 0; attempt < 50 && !(ready = eventNodeReady(uinput)); ++attempt) usleep(100000);
    if (!ready) {
        fprintf(stderr, "touch-panel: no event node for the device\n");
        return 1;
    }

    pid_t child = fork();
    if (child < 0) {
        perror("touch-panel: fork");
        return 1;
    }
    if (child > 0) return 0;
    setsid();
    struct sigaction sa{};
    sa.sa_handler = onTerminate;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGHUP, SIG_IGN);
    // Touches written into the event node go to its readers, not here; what
    // uinput does hand us (LED, force feedback requests) is read and dropped.
    input_event events[16];
    while (running) {
        if (read(uinput, events, sizeof events) < 0 && errno != EINTR) pause();
    }
    ioctl(uinput, UI_DEV_DESTROY);
    close(uinput);
    return 0;
}
