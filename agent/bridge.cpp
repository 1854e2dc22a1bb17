/*
 * The agent's side of the control bridge: one Unix sequenced-packet
 * connection per request, except the shift hold, whose connection stays open
 * for exactly as long as shift is held.
 */
#include "bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "sys.h"

static const int press_wait_ms = 350;
static const int lamp_wait_ms = 15;
static const uint64_t lamp_interval_ms = 55;
static const uint64_t lamp_retry_ms = 600;
static const uint64_t timeline_interval_ms = 80;
static const uint64_t timeline_stale_ms = 799;
enum { timeline_max = 127 };

static uint64_t now_ms(void)
{
    return sys_now_ns() / 1000000u;
}

void bridge_reset(struct bridge_state *b)
{
    memset(b, 0, sizeof *b);
    b->shift_socket = -1;
}

/* Sends the code and waits for one reply; returns the connected socket or -1. */
static int bridge_exchange(uint8_t code, uint8_t *reply, size_t reply_size, int wait_ms)
{
    int fd = sys_seqpacket_socket();
    if (fd < 0)
        return -1;
    struct pollfd pfd;
    if (sys_connect_unix(fd, BRIDGE_SOCKET) != 0)
        goto fail;
    if (sys_send(fd, &code, 1, MSG_NOSIGNAL) != 1)
        goto fail;
    pfd.fd = fd;
    pfd.events = POLLIN;
    pfd.revents = 0;
    if (sys_poll(&pfd, 1, wait_ms) != 1 || !(pfd.revents & POLLIN))
        goto fail;
    if (sys_recv(fd, reply, reply_size, MSG_TRUNC) != (ssize_t)reply_size)
        goto fail;
    return fd;
fail:
    sys_close(fd);
    return -1;
}

int bridge_request(uint8_t code, uint8_t *reply, size_t reply_size, int wait_ms)
{
    int fd = bridge_exchange(code, reply, reply_size, wait_ms);
    if (fd < 0)
        return 0;
    sys_close(fd);
    return 1;
}

static int shift_hold(void)
{
    uint8_t reply = 0;
    int fd = bridge_exchange(BRIDGE_SHIFT_DOWN, &reply, 1, press_wait_ms);
    if (fd >= 0 && reply != 1) {
        sys_close(fd);
        fd = -1;
    }
    return fd;
}

static void poll_shift(struct bridge_state *b)
{
    if (b->shift_socket < 0)
        return;
    struct pollfd pfd;
    pfd.fd = b->shift_socket;
    pfd.events = POLLIN;
    pfd.revents = 0;
    /* Anything from the bridge, or its hang-up, ends the hold. */
    if (sys_poll(&pfd, 1, 0) > 0 && pfd.revents) {
        sys_close(b->shift_socket);
        b->shift_socket = -1;
        fputs("ZQ_MPC_SHIFT 0\n", stderr);
    }
}

static void poll_lamps(struct bridge_state *b)
{
    uint64_t now = now_ms();
    if (now < b->next_lamp_poll_ms)
        return;
    b->next_lamp_poll_ms = now + (b->lamps_available ? lamp_interval_ms : lamp_retry_ms);

    uint8_t lamps[6];
    if (!bridge_request(BRIDGE_LAMP_QUERY, lamps, sizeof lamps, lamp_wait_ms)) {
        if (b->lamps_available)
            fputs("ZQ_MPC_CONTROLS_UNAVAILABLE\n", stderr);
        b->lamps_available = 0;
        return;
    }
    if (!b->lamps_available || memcmp(lamps, b->last_lamps, sizeof lamps) != 0)
        fprintf(stderr, "ZQ_MPC_LEDS %u %u %u %u %u %u\n", lamps[0], lamps[1], lamps[2], lamps[3], lamps[4],
                lamps[5]);
    memcpy(b->last_lamps, lamps, sizeof lamps);
    b->lamps_available = 1;
}

/* Reads a fresh transport state into line (after the keyword); its length, or -1. */
static int read_transport_state(char *content, uint64_t now, uint64_t *stamp)
{
    int fd = sys_open(BRIDGE_TRANSPORT_STATE, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    mode_t mode;
    uid_t owner;
    if (sys_fstat(fd, &mode, &owner) != 0 || !S_ISREG(mode) || owner != sys_getuid()) {
        sys_close(fd);
        return -1;
    }
    ssize_t n = sys_read(fd, content, timeline_max);
    sys_close(fd);
    if (n < 1 || content[n - 1] != '\n')
        return -1;
    content[n] = '\0';
    unsigned long long value;
    if (sscanf(content, "%llu ", &value) != 1)
        return -1;
    if (value > now || now - value > timeline_stale_ms)
        return -1;
    *stamp = value;
    return (int)n;
}

static void poll_timeline(struct bridge_state *b)
{
    uint64_t now = now_ms();
    if (now < b->next_timeline_poll_ms)
        return;
    b->next_timeline_poll_ms = now + timeline_interval_ms;

    static const char keyword[] = "ZQ_MPC_TIMELINE ";
    char line[sizeof keyword - 1 + timeline_max + 1];
    uint64_t stamp = 0;
    int n = read_transport_state(line + sizeof keyword - 1, now, &stamp);
    if (n < 0) {
        if (b->last_timeline_stamp != 0)
            fputs("ZQ_MPC_TIMELINE_UNAVAILABLE\n", stderr);
        b->last_timeline_stamp = 0;
        return;
    }
    if (stamp != b->last_timeline_stamp) {
        /* The content brings its own newline; one write keeps the line whole. */
        memcpy(line, keyword, sizeof keyword - 1);
        fwrite(line, 1, sizeof keyword - 1 + (size_t)n, stderr);
        b->last_timeline_stamp = stamp;
    }
}

void bridge_tick(struct bridge_state *b)
{
    poll_shift(b);
    poll_lamps(b);
    poll_timeline(b);
}

void bridge_control_record(struct bridge_state *b, const uint8_t record[5])
{
    if (record[2] != 0 || record[3] != 0 || record[4] != 0)
        return;
    uint8_t code = record[1];
    if (code == BRIDGE_SHIFT_UP) {
        if (b->shift_socket >= 0)
            sys_close(b->shift_socket);
        b->shift_socket = -1;
        fputs("ZQ_MPC_SHIFT 0\n", stderr);
    } else if (code == BRIDGE_SHIFT_DOWN) {
        if (b->shift_socket < 0)
            b->shift_socket = shift_hold();
        fputs(b->shift_socket >= 0 ? "ZQ_MPC_SHIFT 1\n" : "ZQ_MPC_SHIFT_UNAVAILABLE\n", stderr);
    } else {
        uint8_t reply = 0;
        if (!bridge_request(code, &reply, 1, press_wait_ms) || reply != 1)
            fputs("ZQ_MPC_CONTROL_FAILED\n", stderr);
    }
}

void bridge_close(struct bridge_state *b)
{
    if (b->shift_socket >= 0) {
        sys_close(b->shift_socket);
        b->shift_socket = -1;
    }
}
