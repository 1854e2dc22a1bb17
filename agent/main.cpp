/*
 * vantler-capture: streams the instrument's screen on stdout.
 *
 * Options and start-up, then the paced capture loop: capture (only what
 * changed on the framebuffer is converted), touch indicator, change
 * detection by bands against the last picture sent, a frame record with a
 * PNG (only the changed bands compressed anew) or a heartbeat record, flush,
 * sleep until the next deadline.
 */
#include <errno.h>
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "capture.h"
#include "picture.h"
#include "png_writer.h"
#include "sequencer.h"
#include "stream.h"
#include "touch.h"

enum {
    EXIT_BAD_COMMAND_LINE = 1,
    EXIT_LIMITS = 2,
    EXIT_NO_DISPLAY = 3,
    EXIT_NO_ZLIB = 4,
    EXIT_NO_MEMORY = 5,
    EXIT_CAPTURE = 6,
    EXIT_ENCODE = 7,
    EXIT_OUTPUT = 8,
};

static const int picture_max = 2048;
static const size_t png_max = 8388608;
static const rlim_t address_space_max = 134217728;
/* AddressSanitizer and ThreadSanitizer reserve terabytes of address space for
   their shadow memory: their builds (for the tests only) run without the limit. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
static const int address_space_limited = 0;
#else
static const int address_space_limited = 1;
#endif
static const int heap_trim_threshold = 64 * 1024 * 1024;

struct options {
    int fps;
    int duration;
    int show_touches;
    int control;
};

struct run_state {
    struct picture picture;
    int w, h;
    uint64_t sequence;
    uint32_t changed_count;
    uint64_t capture_total_ms;
    uint64_t start_us;
    uint64_t interval_us;
    uint64_t deadline_us;
    int touch_fd;
};

static volatile sig_atomic_t stop_requested;

static void on_stop_signal(int signal_number)
{
    (void)signal_number;
    stop_requested = 1;
}

static uint64_t now_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

/* The value as a number in 1..43200 when it is wholly one (as strtol reads it), else 0. */
static long option_number(const char *value)
{
    if (!value[0])
        return 0;
    char *end;
    long n = strtol(value, &end, 10);
    if (*end != '\0' || n < 1 || n > 43200)
        return 0;
    return n;
}

static int parse_options(int argc, char **argv, struct options *o)
{
    o->fps = 10;
    o->duration = 43200;
    o->show_touches = 0;
    o->control = 0;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc)
            return -1;
        const char *name = argv[i];
        const char *value = argv[i + 1];
        long n = option_number(value);
        if (strcmp(name, "--fps") == 0 && (n == 5 || n == 10 || n == 15))
            o->fps = (int)n;
        else if (strcmp(name, "--duration") == 0 && n != 0)
            o->duration = (int)n;
        else if (strcmp(name, "--show-touches") == 0 && (strcmp(value, "0") == 0 || strcmp(value, "1") == 0))
            o->show_touches = value[0] - '0';
        else if (strcmp(name, "--control") == 0 && n == 1)
            o->control = 1;
        else
            return -1;
    }
    return 0;
}

static void install_signals(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGHUP, &sa, NULL);
    sigaction(SIGALRM, &sa, NULL);
    signal(SIGPIPE, SIG_IGN);
}

/*
 * The PNG writer keeps its frame-sized blocks, and the band encoder its
 * deflate state, so no C library setting decides whether they are mapped
 * afresh every frame. Where zlib only allows the whole-frame encoder, zlib's
 * working memory (a few blocks of 64 KiB, below every mmap threshold) is
 * still allocated per frame; a high trim threshold keeps the heap from
 * shrinking after it and growing again for the next frame. Every glibc
 * accepts this value; 1 when it was taken.
 */
static int keep_heap_grown(void)
{
    return mallopt(M_TRIM_THRESHOLD, heap_trim_threshold) == 1;
}

static void stop_sequencer_at_exit(void)
{
    sequencer_stop();
}

static void sleep_us(uint64_t us)
{
    struct timespec left;
    left.tv_sec = (time_t)(us / 1000000u);
    left.tv_nsec = (long)(us % 1000000u) * 1000;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

static int fail(struct run_state *run, int status)
{
    control_close();
    picture_close(&run->picture);
    return status;
}

/* A heartbeat record when no band changed, else a frame record; 0 or an exit status. */
static int send_record(struct run_state *run, int bands_changed, uint64_t micros)
{
    if (bands_changed == 0)
        return stream_heartbeat(run->sequence, micros) == 0 ? 0 : EXIT_OUTPUT;
    size_t length = 0;
    const uint8_t *png = picture_encode(&run->picture, &length);
    if (!png || length > png_max)
        return EXIT_ENCODE;
    if (stream_frame(run->sequence, micros, png, length) != 0)
        return EXIT_OUTPUT;
    run->changed_count++;
    return 0;
}

static int capture_loop(struct run_state *run, const struct options *o)
{
    const uint64_t duration_us = (uint64_t)o->duration * 1000000u;
    if (stop_requested)
        return 0;
    for (;;) {
        if (now_us() - run->start_us >= duration_us)
            return 0;
        if (control_tick(run->w, run->h))
            return 0;

        int w = 0, h = 0;
        int status = picture_capture(&run->picture, &w, &h);
        if (status != 0 || w != run->w || h != run->h) {
            fprintf(stderr, "capture changed or failed: %s\n", capture_error_text(status));
            return fail(run, EXIT_CAPTURE);
        }
        run->capture_total_ms += capture_last_ms();

        /* The indicator is drawn before change detection, so a fading indicator makes frames count as changed. */
        int bands_changed = picture_changes(&run->picture, run->touch_fd, run->touch_fd >= 0 ? now_us() : 0);
        uint64_t micros = now_us() - run->start_us;
        status = send_record(run, bands_changed, micros);
        picture_done(&run->picture, status == 0 && bands_changed > 0);
        if (status == 0 && stream_flush() != 0)
            status = EXIT_OUTPUT;
        if (status != 0)
            return fail(run, status);

        /* Late frames are not made up: the deadline restarts from now. */
        run->deadline_us += run->interval_us;
        uint64_t now = now_us();
        if (now < run->deadline_us)
            sleep_us(run->deadline_us - now);
        else
            run->deadline_us = now;

        run->sequence++;
        if (stop_requested)
            return 0;
    }
}

int main(int argc, char **argv)
{
    struct options o;
    if (parse_options(argc, argv, &o) != 0)
        return EXIT_BAD_COMMAND_LINE;

    install_signals();
    alarm((unsigned)o.duration + 5);

    struct rlimit limit;
    limit.rlim_cur = address_space_max;
    limit.rlim_max = address_space_max;
    if (address_space_limited && setrlimit(RLIMIT_AS, &limit) != 0) {
        perror("memory limit");
        return EXIT_LIMITS;
    }
    errno = 0;
    if (nice(10) == -1 && errno != 0) {
        perror("nice");
        return EXIT_LIMITS;
    }

    if (!keep_heap_grown()) {
        /* Nothing to fall back to, nor worth a status line: only slower, never wrong. */
    }

    struct run_state run;
    memset(&run, 0, sizeof run);
    run.touch_fd = -1;

    int status = capture_probe(&run.w, &run.h);
    if (status != 0 || run.w < 1 || run.h < 1 || run.w > picture_max || run.h > picture_max) {
        fprintf(stderr, "capture: %s (%dx%d)\n", capture_error_text(status), run.w, run.h);
        return EXIT_NO_DISPLAY;
    }
    if (!png_zlib_check()) {
        fputs("PNG: libz.so.1 unavailable\n", stderr);
        return EXIT_NO_ZLIB;
    }
    if (picture_open(&run.picture, run.w, run.h) != 0)
        return EXIT_NO_MEMORY;

    if (o.show_touches == 0)
        fputs("ZQ_TOUCH off\n", stderr);
    else
        run.touch_fd = touch_display_open();

    run.start_us = now_us();
    run.deadline_us = run.start_us;
    run.interval_us = 1000000u / (uint64_t)o.fps;
    stream_begin();

    control_reset();
    if (o.control) {
        control_init();
        sequencer_start();
        atexit(stop_sequencer_at_exit);
    }

    status = capture_loop(&run, &o);
    if (status != 0)
        return status;

    stream_statistics(run.sequence, run.changed_count, (now_us() - run.start_us) / 1000u, run.capture_total_ms);
    control_close();
    if (run.touch_fd >= 0)
        touch_display_close(run.touch_fd);
    picture_close(&run.picture);
    return 0;
}
