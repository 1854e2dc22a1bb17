/*
 * The touchscreen "ILI2117 Touchscreen".
 *
 * Remote touch writes multi-touch events into the touchscreen's own event
 * device, so the instrument sees real finger contacts. The touch display
 * reads the same device and draws a fading indicator into pictures so that
 * recordings show where the screen was touched. The control tick reads input
 * records from stdin and hands control records to the bridge.
 */
#include "touch.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <stdio.h>
#include <string.h>

#include "bridge.h"
#include "sys.h"

static const char touchscreen_name[] = "ILI2117 Touchscreen";
enum { event_devices = 64, record_size = 5, reads_per_tick = 32, events_per_read = 64, display_reads = 8 };
static const uint64_t fade_us = 650000;

struct touchscreen {
    int fd;
    int number;
    int32_t x_min, x_max, y_min, y_max;
    int32_t x_value, y_value;
};

struct touch_display_state {
    int32_t x_min, x_max, y_min, y_max;
    int32_t x, y;
    int32_t slot;
    int down;
    int visible;
    int multitouch;
    int dropping;
    uint64_t release_us;
};

struct control_state {
    int writer;
    int enabled;
    int32_t x_min, x_max, y_min, y_max;
    int tracking_id;
    int finger_down;
    uint8_t record[record_size];
    int held;
    struct bridge_state bridge;
};

static struct touch_display_state display;
static struct control_state control;

/* ---- finding the touchscreen ---- */

static int probe(int fd, struct touchscreen *t)
{
    char name[128];
    struct input_absinfo x, y;
    memset(name, 0, sizeof name);
    memset(&x, 0, sizeof x);
    memset(&y, 0, sizeof y);
    if (sys_ioctl(fd, EVIOCGNAME(sizeof name), name) < 0)
        return 0;
    if (sys_ioctl(fd, EVIOCGABS(ABS_MT_POSITION_X), &x) < 0 || sys_ioctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &y) < 0)
        return 0;
    /* The whole name including its terminating zero: a longer name does not match. */
    if (memcmp(name, touchscreen_name, sizeof touchscreen_name) != 0)
        return 0;
    if (!(0 <= x.minimum && x.minimum < x.maximum && x.maximum < 65536))
        return 0;
    if (!(0 <= y.minimum && y.minimum < y.maximum && y.maximum < 65536))
        return 0;
    t->fd = fd;
    t->x_min = x.minimum;
    t->x_max = x.maximum;
    t->y_min = y.minimum;
    t->y_max = y.maximum;
    t->x_value = x.value;
    t->y_value = y.value;
    return 1;
}

/* Opens event device n in the mode asked for; 1 with *t filled when it is the touchscreen. */
static int open_matching(int n, int write_mode, struct touchscreen *t)
{
    char path[32];
    snprintf(path, sizeof path, "/dev/input/event%d", n);
    int fd = sys_open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    if (!probe(fd, t)) {
        sys_close(fd);
        return 0;
    }
    if (write_mode) {
        sys_close(fd);
        fd = sys_open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return 0;
        if (!probe(fd, t)) {
            sys_close(fd);
            return 0;
        }
    }
    t->number = n;
    return 1;
}

/* Exactly one touchscreen, or none: two matching devices are ambiguous. */
static int find_touchscreen(int write_mode, struct touchscreen *out)
{
    int found = 0;
    for (int n = 0; n < event_devices; n++) {
        struct touchscreen t;
        if (!open_matching(n, write_mode, &t))
            continue;
        if (found) {
            sys_close(out->fd);
            sys_close(t.fd);
            return 0;
        }
        *out = t;
        found = 1;
    }
    return found;
}

/* ---- touch display ---- */

/*
 * Where slot 0's finger is now. Once a touchscreen has slots the kernel keeps
 * the multi-touch positions per slot and no longer in the values the probe
 * reads, and it sends no event for an axis whose value does not change: a
 * touch that begins on the row or column where the last one ended would
 * otherwise be drawn at the probe's stale value. Devices without slots keep
 * the probe's values.
 */
static void slot_position(int fd, int32_t *x, int32_t *y)
{
    struct {
        uint32_t code;
        int32_t values[1];
    } slots;
    slots.code = ABS_MT_POSITION_X;
    if (sys_ioctl(fd, EVIOCGMTSLOTS(sizeof slots), &slots) >= 0)
        *x = slots.values[0];
    slots.code = ABS_MT_POSITION_Y;
    if (sys_ioctl(fd, EVIOCGMTSLOTS(sizeof slots), &slots) >= 0)
        *y = slots.values[0];
}

int touch_display_open(void)
{
    struct touchscreen t;
    if (!find_touchscreen(0, &t)) {
        fputs("ZQ_TOUCH verified touchscreen unavailable or ambiguous\n", stderr);
        return -1;
    }
    fprintf(stderr, "ZQ_TOUCH read-only /dev/input/event%d name=%s x=%d..%d y=%d..%d\n", t.number,
            touchscreen_name, t.x_min, t.x_max, t.y_min, t.y_max);
    memset(&display, 0, sizeof display);
    display.x_min = t.x_min;
    display.x_max = t.x_max;
    display.y_min = t.y_min;
    display.y_max = t.y_max;
    display.x = t.x_value;
    display.y = t.y_value;
    slot_position(t.fd, &display.x, &display.y);
    return t.fd;
}

void touch_display_close(int fd)
{
    sys_close(fd);
}

static void track(const struct input_event *ev, uint64_t now_us)
{
    if (ev->type == EV_SYN && ev->code == SYN_DROPPED) {
        display.dropping = 1;
        display.down = 0;
        display.visible = 0;
        return;
    }
    if (display.dropping) {
        if (ev->type == EV_SYN && ev->code == SYN_REPORT)
            display.dropping = 0;
        return;
    }
    if (ev->type == EV_ABS && ev->code == ABS_MT_SLOT) {
        display.slot = ev->value;
        return;
    }
    if (ev->type == EV_KEY && ev->code == BTN_TOUCH) {
        if (display.multitouch)
            return;
        if (ev->value != 0 && !display.down) {
            display.down = 1;
            display.visible = 1;
        } else if (ev->value == 0 && display.down) {
            display.release_us = now_us;
            display.down = 0;
        }
        return;
    }
    if (ev->type != EV_ABS || display.slot != 0)
        return;
    switch (ev->code) {
    case ABS_MT_POSITION_X:
        display.x = ev->value;
        break;
    case ABS_MT_POSITION_Y:
        display.y = ev->value;
        break;
    case ABS_MT_TRACKING_ID:
        display.multitouch = 1;
        if (ev->value < 0 && display.down) {
            display.release_us = now_us;
            display.down = 0;
        } else if (ev->value >= 0 && !display.down) {
            display.down = 1;
            display.visible = 1;
        }
        break;
    case ABS_X:
        if (!display.multitouch)
            display.x = ev->value;
        break;
    case ABS_Y:
        if (!display.multitouch)
            display.y = ev->value;
        break;
    }
}

void touch_display_read(int fd, uint64_t now_us)
{
    struct input_event events[events_per_read];
    for (int i = 0; i < display_reads; i++) {
        ssize_t n = sys_read(fd, events, sizeof events);
        if (n <= 0)
            return;
        if ((size_t)n % sizeof events[0] != 0) {
            display.visible = 0;
            return;
        }
        for (size_t k = 0; k < (size_t)n / sizeof events[0]; k++)
            track(&events[k], now_us);
    }
}

static double clamp01(double v)
{
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

static double smooth(double v)
{
    return v * v * (3 - 2 * v);
}

static double min_d(double a, double b)
{
    return a < b ? a : b;
}

static void mix(double *c, double k, double a)
{
    *c = (double)(int)(*c * (1 - a) + k * a);
}

/* Draws the indicator; with drawn, first keeps the pixels it is about to cover there. */
static void draw(uint8_t *rgb, int w, int h, uint64_t now_us, struct touch_drawn *drawn)
{
    if (!display.visible || w < 1 || h < 1)
        return;
    double g = 0;
    if (!display.down) {
        if (now_us < display.release_us)
            return;
        uint64_t e = now_us - display.release_us;
        if (e > fade_us - 1)
            return;
        g = (double)e / (double)fade_us;
    }

    int64_t t = 0, v = w - 1;
    if (display.x_max > display.x_min) {
        int64_t x = display.x < display.x_min ? display.x_min : display.x > display.x_max ? display.x_max : display.x;
        t = (x - display.x_min) * (int64_t)(h - 1) / ((int64_t)display.x_max - display.x_min);
    }
    if (display.y_max > display.y_min) {
        int64_t y = display.y < display.y_min ? display.y_min : display.y > display.y_max ? display.y_max : display.y;
        v = (int64_t)(w - 1) - (y - display.y_min) * (int64_t)(w - 1) / ((int64_t)display.y_max - display.y_min);
    }

    int64_t row0 = t - 46 < 0 ? 0 : t - 46;
    int64_t row1 = t + 46 > h - 1 ? h - 1 : t + 46;
    int64_t col0 = v - 46 < 0 ? 0 : v - 46;
    int64_t col1 = v + 46 > w - 1 ? w - 1 : v + 46;
    if (row0 > row1 || col0 > col1)
        return;
    if (drawn) {
        const size_t span = (size_t)(col1 - col0 + 1) * 3;
        for (int64_t row = row0; row <= row1; row++)
            memcpy(drawn->under + (size_t)(row - row0) * span, rgb + ((size_t)row * (size_t)w + (size_t)col0) * 3,
                   span);
        drawn->row0 = (int)row0;
        drawn->row1 = (int)row1;
        drawn->col0 = (int)col0;
        drawn->col1 = (int)col1;
    }

    const double wv = 1 - (1 - g) * (1 - g);
    const double glow_radius = 28 + 10 * wv;
    const double glow_fade = 1 - smooth(min_d(g, 1));
    const double dot_fade = 1 - smooth(min_d(1.45 * g, 1));
    const double ring_radius = 12 + 30 * wv;
    const double ring_half = 1.25 + 0.5 * (1 - g);
    const int down = display.down;

    for (int64_t row = row0; row <= row1; row++) {
        for (int64_t col = col0; col <= col1; col++) {
            uint8_t *p = rgb + ((size_t)row * (size_t)w + (size_t)col) * 3;
            double dy = (double)(row - t), dx = (double)(col - v);
            double j = __builtin_sqrt(dx * dx + dy * dy);
            double r = p[0], gr = p[1], b = p[2];

            double q = clamp01(1 - j / glow_radius);
            double k = clamp01(glow_fade * 0.34 * q * q * q);
            mix(&r, 255, k);
            mix(&gr, 197, k);
            mix(&b, 112, k);

            if (!down) {
                double n = __builtin_fabs(j - ring_radius) - ring_half;
                double o = clamp01(glow_fade * 0.22 * (1 - smooth(clamp01((n - 0.5) / 2.2))));
                double pr = clamp01(glow_fade * 0.64 * (1 - smooth(clamp01((n + 0.7) / 1.4))));
                mix(&r, 20, o);
                mix(&gr, 17, o);
                mix(&b, 13, o);
                mix(&r, 255, pr);
                mix(&gr, 225, pr);
                mix(&b, 166, pr);
            }

            double sd = __builtin_sqrt(dx * dx + (dy - 1.5) * (dy - 1.5));
            double a = clamp01(dot_fade * 0.42 * (1 - smooth(clamp01((sd - 7) / 3))));
            double body = clamp01(dot_fade * 0.93 * (1 - smooth(clamp01((j - 5.8) / 1.5))));
            double l = clamp01(0.65 - 0.0625 * dy - 0.03125 * dx);
            double hd = __builtin_sqrt((dx + 1.3) * (dx + 1.3) + (dy + 1.7) * (dy + 1.7));
            double hl = clamp01(dot_fade * 0.78 * (1 - smooth(min_d(hd / 3.2, 1))));
            mix(&r, 12, a);
            mix(&gr, 11, a);
            mix(&b, 9, a);
            mix(&r, 248 + 7 * l, body);
            mix(&gr, 188 + 56 * l, body);
            mix(&b, 103 + 111 * l, body);
            mix(&r, 255, hl);
            mix(&gr, 255, hl);
            mix(&b, 243, hl);

            p[0] = (uint8_t)r;
            p[1] = (uint8_t)gr;
            p[2] = (uint8_t)b;
        }
    }
}

void touch_display_draw(uint8_t *rgb, int w, int h, uint64_t now_us)
{
    draw(rgb, w, h, now_us, NULL);
}

void touch_display_draw_over(uint8_t *rgb, int w, int h, uint64_t now_us, struct touch_drawn *drawn)
{
    drawn->row0 = 0;
    drawn->row1 = -1;
    draw(rgb, w, h, now_us, drawn);
}

void touch_display_restore(uint8_t *rgb, int w, const struct touch_drawn *drawn)
{
    const size_t span = (size_t)(drawn->col1 - drawn->col0 + 1) * 3;
    for (int row = drawn->row0; row <= drawn->row1; row++)
        memcpy(rgb + ((size_t)row * (size_t)w + (size_t)drawn->col0) * 3,
               drawn->under + (size_t)(row - drawn->row0) * span, span);
}

/* ---- remote touch ---- */

static void write_event(uint16_t type, uint16_t code, int32_t value)
{
    struct input_event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = type;
    ev.code = code;
    ev.value = value;
    if (sys_write(control.writer, &ev, sizeof ev) != (ssize_t)sizeof ev)
        perror("remote touch event");
}

static void touch_up(void)
{
    if (!control.finger_down)
        return;
    write_event(EV_ABS, ABS_MT_SLOT, 0);
    write_event(EV_ABS, ABS_MT_TRACKING_ID, -1);
    write_event(EV_KEY, BTN_TOUCH, 0);
    write_event(EV_SYN, SYN_REPORT, 0);
    control.finger_down = 0;
}

/* Picture (x, y) to the touchscreen's axes: X runs down the picture, Y from right to left. */
static void touch_at(int down, int32_t x, int32_t y, int w, int h)
{
    int32_t ax = control.x_min + ((control.x_max - control.x_min) * y) / (h - 1);
    int32_t ay = control.y_max - ((control.y_max - control.y_min) * x) / (w - 1);
    if (down) {
        touch_up();
    }
    write_event(EV_ABS, ABS_MT_SLOT, 0);
    if (down) {
        control.tracking_id = (control.tracking_id % 65534) + 1;
        write_event(EV_ABS, ABS_MT_TRACKING_ID, control.tracking_id);
        write_event(EV_KEY, BTN_TOUCH, 1);
        control.finger_down = 1;
    }
    write_event(EV_ABS, ABS_MT_POSITION_X, ax);
    write_event(EV_ABS, ABS_MT_POSITION_Y, ay);
    write_event(EV_ABS, ABS_X, ax);
    write_event(EV_ABS, ABS_Y, ay);
    write_event(EV_SYN, SYN_REPORT, 0);
}

/* A short vertical drag played out here, so the instrument sees a wheel-like swipe. */
static void swipe(const uint8_t *rec, int w, int h)
{
    if (control.finger_down)
        return;
    int32_t x = (rec[1] | rec[2] << 8) & 0x7FF;
    int32_t y = rec[3] | rec[4] << 8;
    if (x >= w || y >= h || rec[2] < 48 || (rec[2] & 0xF8) > 80)
        return;
    int32_t d = rec[2] & 0xF8;
    if (rec[0] == 4)
        d = -d;
    int32_t target = y + d;
    if (target < 0)
        target = 0;
    if (target > h - 1)
        target = h - 1;
    int32_t travel = target - y;
    if (travel > -32 && travel < 32)
        return;

    touch_at(1, x, y, w, h);
    for (int step = 1; step <= 5; step++) {
        sys_sleep_us(25000);
        touch_at(0, x, y + (step * travel) / 6, w, h);
    }
    sys_sleep_us(25000);
    touch_at(0, x, target, w, h);
    sys_sleep_us(45000);
    touch_up();
}

static void act_on_record(const uint8_t *rec, int w, int h)
{
    if (w <= 1 || h <= 1)
        return;
    if (rec[0] == 6) {
        bridge_control_record(&control.bridge, rec);
        return;
    }
    if (control.writer < 0)
        return;
    if (rec[0] == 3) {
        touch_up();
        return;
    }
    int32_t x = rec[1] | rec[2] << 8;
    int32_t y = rec[3] | rec[4] << 8;
    switch (rec[0]) {
    case 4:
    case 5:
        swipe(rec, w, h);
        break;
    case 1:
        if (x < w && y < h)
            touch_at(1, x, y, w, h);
        break;
    case 2:
        if (x < w && y < h && control.finger_down)
            touch_at(0, x, y, w, h);
        break;
    }
}

void control_reset(void)
{
    memset(&control, 0, sizeof control);
    control.writer = -1;
    bridge_reset(&control.bridge);
}

void control_init(void)
{
    control.writer = -1;
    if (sys_set_flags(0, O_NONBLOCK) != 0) {
        perror("remote controls stdin");
        return;
    }
    control.enabled = 1;
    struct touchscreen t;
    if (!find_touchscreen(1, &t)) {
        fputs("Remote touch: verified touchscreen unavailable; transport remains enabled\n", stderr);
        return;
    }
    control.writer = t.fd;
    control.x_min = t.x_min;
    control.x_max = t.x_max;
    control.y_min = t.y_min;
    control.y_max = t.y_max;
    fprintf(stderr, "ZQ_REMOTE_TOUCH /dev/input/event%d name=%s\n", t.number, touchscreen_name);
}

int control_tick(int w, int h)
{
    if (!control.enabled)
        return 0;
    bridge_tick(&control.bridge);
    for (int i = 0; i < reads_per_tick; i++) {
        ssize_t n = sys_read(0, control.record + control.held, (size_t)(record_size - control.held));
        if (n < 0)
            return errno == EAGAIN || errno == EINTR ? 0 : 1;
        if (n == 0)
            return 1;
        control.held += (int)n;
        if (control.held < record_size)
            continue;
        act_on_record(control.record, w, h);
        control.held = 0;
    }
    return 0;
}

void control_close(void)
{
    bridge_close(&control.bridge);
    if (control.writer >= 0) {
        touch_up();
        sys_close(control.writer);
        control.writer = -1;
    }
}
