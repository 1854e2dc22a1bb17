/*
 * The sequencer reader.
 *
 * The instrument application publishes no interface for its sequencer, so
 * the reader finds the one supported build of it, locates two anchor objects
 * by their type words and from then on follows fixed pointer paths every
 * 100 ms, checking the shape of every object on the way. Anything unexpected
 * fails the snapshot; nothing is ever written to the other process.
 */
#include "sequencer.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sys.h"

#ifndef VANTLER_MPC_BUILD_ID
#error "VANTLER_MPC_BUILD_ID (the supported application's GNU build identifier) must be set by the build"
#endif

/* Type words and field offsets of the supported build; type words are image base + offset. */
enum : uint32_t {
    TYPE_A = 0x6E08B58,
    TYPE_B = 0x6E45B88,
    TYPE_C = 0x6E77558,
    TYPE_D = 0x6E06B08,
    TYPE_E = 0x6EA1F68,
    TYPE_E_MARK = 0x6E07100,
};

enum { region_max = 2048, node_max = 128 };
enum { REGION_READ = 1, REGION_WRITE = 2, REGION_CANDIDATE = 4 };

static const uint64_t search_interval_ms = 3000;
static const uint64_t retry_after_loss_ms = 1000;
static const uint64_t map_refresh_ms = 1000;
static const unsigned period_us = 100000;
static const uint64_t scan_budget = 268435456;
static const uint32_t scan_chunk = 65536;
static const uint64_t scan_pause_every = 4194304;
static const uint64_t candidate_anonymous_max = 8388608;

struct region {
    uint32_t start, end;
    unsigned flags;
};

struct reader_context {
    int pid;
    int mem;
    uint32_t base;
    uint32_t anchor_a, anchor_b;
    struct region regions[region_max];
    int region_count;
    uint64_t next_search_ms;
    uint64_t last_map_refresh_ms;
    int unavailable_reported;
};

static struct reader_context reader = {0, -1, 0xFFFFFFFFu, 0, 0, {}, 0, 0, 0, 0};

static int run_flag;
static int started;
static pthread_t thread;

static uint64_t now_ms(void)
{
    return sys_now_ns() / 1000000u;
}

static int running(void)
{
    return __atomic_load_n(&run_flag, __ATOMIC_SEQ_CST);
}

/* ---- finding the process ---- */

static int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

static void supported_build_id(uint8_t id[20])
{
    static const char hex[] = VANTLER_MPC_BUILD_ID;
    for (int i = 0; i < 20; i++)
        id[i] = (uint8_t)(hex_value(hex[2 * i]) << 4 | hex_value(hex[2 * i + 1]));
}

static int exe_is_program(long pid)
{
    char path[64], link[256];
    snprintf(path, sizeof path, "/proc/%ld/exe", pid);
    memset(link, 0, sizeof link);
    if (sys_readlink(path, link, sizeof link - 1) < 0)
        return 0;
    return strcmp(link, SEQUENCER_PROGRAM) == 0;
}

struct candidates {
    int count;
    long pid;
};

static int visit_proc_entry(const char *name, void *context)
{
    struct candidates *c = (struct candidates *)context;
    if (!name[0])
        return 0;
    char *end;
    long pid = strtol(name, &end, 10);
    if (*end != '\0' || pid < 2)
        return 0;
    if (!exe_is_program(pid))
        return 0;
    c->count++;
    c->pid = pid;
    return c->count > 1; /* two are ambiguous: stop */
}

/* The image must be 32-bit little-endian ARM with the supported build identifier at offset 508. */
static int image_supported(int pid)
{
    static const uint8_t elf_ident[6] = {0x7F, 'E', 'L', 'F', 1, 1};
    static const uint8_t note_header[16] = {4, 0, 0, 0, 20, 0, 0, 0, 3, 0, 0, 0, 'G', 'N', 'U', 0};
    char path[64];
    uint8_t head[20], note[36], id[20];

    snprintf(path, sizeof path, "/proc/%d/exe", pid);
    int fd = sys_open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int ok = sys_pread(fd, head, sizeof head, 0) == (ssize_t)sizeof head && sys_pread(fd, note, sizeof note, 508) == (ssize_t)sizeof note;
    sys_close(fd);
    if (!ok)
        return 0;
    supported_build_id(id);
    return memcmp(head, elf_ident, sizeof elf_ident) == 0 && head[18] == 0x28 &&
           memcmp(note, note_header, sizeof note_header) == 0 && memcmp(note + 16, id, sizeof id) == 0;
}

static int read_regions(void)
{
    char path[64], line[1024];
    snprintf(path, sizeof path, "/proc/%d/maps", reader.pid);
    FILE *f = sys_fopen(path, "re");
    if (!f)
        return -1;
    reader.region_count = 0;
    reader.base = 0xFFFFFFFFu;
    int full = 0;
    while (fgets(line, sizeof line, f)) {
        if (reader.region_count >= region_max) {
            full = 1;
            break;
        }
        unsigned start, end, major, minor, inode;
        unsigned long long offset;
        char perms[5];
        int path_at = 0;
        if (sscanf(line, "%x-%x %4s %llx %x:%x %u %n", &start, &end, perms, &offset, &major, &minor, &inode,
                   &path_at) < 7)
            continue;
        char *name = line + path_at;
        name[strcspn(name, "\n")] = '\0';
        unsigned flags = 0;
        if (perms[0] == 'r')
            flags |= REGION_READ;
        if (perms[1] == 'w')
            flags |= REGION_WRITE;
        if (strcmp(name, SEQUENCER_PROGRAM) == 0 || strcmp(name, "[heap]") == 0 ||
            (name[0] == '\0' && (uint64_t)end - start <= candidate_anonymous_max))
            flags |= REGION_CANDIDATE;
        struct region *r = &reader.regions[reader.region_count++];
        r->start = start;
        r->end = end;
        r->flags = flags;
        if (strcmp(name, SEQUENCER_PROGRAM) == 0 && offset <= start && start - offset < reader.base)
            reader.base = (uint32_t)(start - offset);
    }
    fclose(f);
    if (full || reader.region_count >= region_max || reader.base == 0xFFFFFFFFu)
        return -1;
    return 0;
}

/* ---- reading the other process ---- */

static int read_mem(uint32_t address, void *buffer, uint32_t length)
{
    if (address == 0 || length < 1 || length > 65536)
        return -1;
    const struct region *r = NULL;
    for (int i = 0; i < reader.region_count; i++) {
        if (reader.regions[i].end > address) {
            r = &reader.regions[i];
            break;
        }
    }
    if (!r || !(r->flags & REGION_READ) || r->start > address || (uint64_t)address + length > r->end)
        return -1;
    return sys_pread(reader.mem, buffer, length, address) == (ssize_t)length ? 0 : -1;
}

static int read_word(uint32_t address, uint32_t *value)
{
    uint8_t b[4];
    if (read_mem(address, b, 4) != 0)
        return -1;
    *value = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
    return 0;
}

static int read_quad(uint32_t address, int64_t *value)
{
    uint8_t b[8];
    if (read_mem(address, b, 8) != 0)
        return -1;
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = v << 8 | b[i];
    *value = (int64_t)v;
    return 0;
}

static int read_byte(uint32_t address, uint8_t *value)
{
    return read_mem(address, value, 1);
}

static int read_double(uint32_t address, double *value)
{
    int64_t bits;
    if (read_quad(address, &bits) != 0)
        return -1;
    memcpy(value, &bits, sizeof *value);
    return 0;
}

static int word_is(uint32_t address, uint32_t expected)
{
    uint32_t v;
    return read_word(address, &v) == 0 && v == expected;
}

/* A non-zero pointer at address whose object begins with the given type word. */
static int typed_pointer(uint32_t address, uint32_t type, uint32_t *object)
{
    if (read_word(address, object) != 0 || *object == 0)
        return -1;
    return word_is(*object, reader.base + type) ? 0 : -1;
}

struct signature {
    int64_t numerator, ticks_per_beat, first_bar, start_tick;
};

static int valid_ticks_per_beat(int64_t q)
{
    if (q < 120 || q > 3840 || 3840 % q != 0)
        return 0;
    int64_t denominator = 3840 / q;
    return denominator == 1 || denominator == 2 || denominator == 4 || denominator == 8 || denominator == 16 ||
           denominator == 32;
}

/* Walks the circular time-signature list of sequence e; returns the node count walked or -1. */
static int read_signatures(uint32_t e, uint32_t count, int64_t bars, struct signature *nodes)
{
    const uint32_t head = e + 0x2D4;
    uint32_t node, previous = head, last = 0;
    if (read_word(head, &node) != 0)
        return -1;
    for (uint32_t k = 0; k < count; k++) {
        uint32_t next, back, numerator, q, first_bar_word;
        if (node == head)
            return -1;
        if (read_word(node, &next) != 0 || read_word(node + 4, &back) != 0 || read_word(node + 8, &numerator) != 0 ||
            read_word(node + 0xC, &q) != 0 || read_word(node + 0x10, &first_bar_word) != 0)
            return -1;
        if (back != previous)
            return -1;
        int64_t f = (int32_t)first_bar_word;
        if (numerator < 1 || numerator > 32 || !valid_ticks_per_beat(q) || f < 0 || f >= bars)
            return -1;
        struct signature *s = &nodes[k];
        s->numerator = numerator;
        s->ticks_per_beat = q;
        s->first_bar = f;
        if (k == 0) {
            if (f != 0)
                return -1;
            s->start_tick = 0;
        } else {
            const struct signature *p = &nodes[k - 1];
            if (f <= p->first_bar)
                return -1;
            s->start_tick = p->start_tick + (f - p->first_bar) * p->numerator * p->ticks_per_beat;
        }
        last = node;
        previous = node;
        node = next;
    }
    uint32_t tail;
    if (node != head || read_word(e + 0x2D8, &tail) != 0 || tail != last)
        return -1;
    return (int)count;
}

static int snapshot_at(uint32_t a, uint32_t b, struct sequencer_snapshot *out)
{
    const uint32_t base = reader.base;
    uint32_t p, c, d, e;

    if (!word_is(a, base + TYPE_A) || !word_is(b, base + TYPE_B))
        return -1;
    if (read_word(a + 0x68, &p) != 0 || typed_pointer(p + 0x400, TYPE_C, &c) != 0)
        return -1;
    if (typed_pointer(b + 0x68, TYPE_D, &d) != 0 || typed_pointer(d + 0x30, TYPE_E, &e) != 0)
        return -1;
    if (!word_is(e + 0x270, base + TYPE_E_MARK) || !word_is(p + 0x210, 0))
        return -1;

    uint32_t bars, count;
    int64_t length, position;
    if (read_word(e + 0x100, &bars) != 0 || bars < 1 || bars > 9999)
        return -1;
    if (read_quad(e + 0x1A8, &length) != 0 || length < 1)
        return -1;
    if (read_quad(c + 0xA8, &position) != 0 || position < 0)
        return -1;
    if (read_word(e + 0x2DC, &count) != 0 || count < 1 || count > node_max)
        return -1;

    struct signature nodes[node_max];
    if (read_signatures(e, count, bars, nodes) < 0)
        return -1;
    const struct signature *last = &nodes[count - 1];
    int64_t last_bar_ticks = last->numerator * last->ticks_per_beat;
    int64_t total = last->start_tick + ((int64_t)bars - last->first_bar) * last_bar_ticks;
    if (total != length || position > total + last_bar_ticks)
        return -1;

    const struct signature *seg = &nodes[0];
    for (uint32_t k = 0; k < count; k++)
        if (nodes[k].start_tick <= position)
            seg = &nodes[k];
    int64_t bar_ticks = seg->numerator * seg->ticks_per_beat;
    int64_t r = position - seg->start_tick;
    int64_t bar_index = seg->first_bar + r / bar_ticks;
    if (bar_index > 9999)
        return -1;
    int64_t beat_index = (r % bar_ticks) / seg->ticks_per_beat;
    int64_t ticks = r % seg->ticks_per_beat;

    uint8_t byte;
    int playing = read_byte(c + 0x114, &byte) == 0 && byte <= 1 ? byte : -1;
    int loop = read_byte(e + 0x258, &byte) == 0 && byte <= 1 ? byte : -1;

    uint32_t loop_a, loop_b;
    int loop_start = -1, loop_end = -1;
    if (read_word(e + 0x12C, &loop_a) == 0 && read_word(e + 0x168, &loop_b) == 0 && loop_a < bars &&
        loop_b <= bars && loop_b > loop_a) {
        loop_start = (int)loop_a + 1;
        loop_end = (int)loop_b;
    }

    uint32_t holder;
    double x;
    int tempo = -1;
    if (read_word(a + 0x78, &holder) == 0 && read_double(holder + 0x58, &x) == 0 && __builtin_isfinite(x) &&
        x >= 4 && x <= 999)
        tempo = (int)(x * 100 + 0.5); /* positive: truncation is floor */

    /* Nothing may have been replaced while we read. */
    if (!word_is(d + 0x30, e) || !word_is(p + 0x400, c) || !word_is(e + 0x2DC, count))
        return -1;

    out->generation = e;
    out->bar = (int)bar_index + 1;
    out->beat = (int)beat_index + 1;
    out->tick = (int)(ticks / 10);
    out->meter = (int)(seg->numerator * 100 + 3840 / seg->ticks_per_beat);
    out->tempo = tempo;
    out->playing = playing;
    out->loop = loop;
    out->loop_start = loop_start;
    out->loop_end = loop_end;
    out->bars = (int)bars;
    return 0;
}

/* Scans the candidate regions for the two anchors; 0 once they give a snapshot. */
static int scan_anchors(void)
{
    static uint8_t chunk[65536];
    const uint32_t word_a = reader.base + TYPE_A, word_b = reader.base + TYPE_B;
    const unsigned wanted = REGION_READ | REGION_WRITE | REGION_CANDIDATE;
    uint64_t budget = scan_budget, scanned = 0;
    uint32_t found_a = 0, found_b = 0;

    for (int i = 0; i < reader.region_count && budget > 0; i++) {
        const struct region r = reader.regions[i];
        if ((r.flags & wanted) != wanted || r.start >= r.end || r.start == 0)
            continue;
        for (uint64_t at = r.start; at < r.end && budget > 0;) {
            if (!running())
                return -1;
            uint64_t size = r.end - at;
            if (size > scan_chunk)
                size = scan_chunk;
            if (size > budget)
                size = budget;
            if (read_mem((uint32_t)at, chunk, (uint32_t)size) != 0)
                break;
            for (uint64_t off = 0; off + 4 <= size; off += 4) {
                uint32_t w = (uint32_t)chunk[off] | (uint32_t)chunk[off + 1] << 8 | (uint32_t)chunk[off + 2] << 16 |
                             (uint32_t)chunk[off + 3] << 24;
                uint32_t address = (uint32_t)(at + off);
                if (w == word_a) {
                    if (found_a && found_a != address)
                        return -1;
                    found_a = address;
                } else if (w == word_b) {
                    if (found_b && found_b != address)
                        return -1;
                    found_b = address;
                }
            }
            if (found_a && found_b) {
                struct sequencer_snapshot s;
                if (snapshot_at(found_a, found_b, &s) == 0) {
                    reader.anchor_a = found_a;
                    reader.anchor_b = found_b;
                    return 0;
                }
            }
            budget -= size;
            uint64_t before = scanned / scan_pause_every;
            scanned += size;
            if (scanned / scan_pause_every != before)
                sys_sleep_us(1000);
            at += size;
        }
    }
    return -1;
}

void sequencer_detach(void)
{
    if (reader.mem >= 0)
        sys_close(reader.mem);
    reader.mem = -1;
    reader.anchor_a = 0;
    reader.anchor_b = 0;
}

int sequencer_search(void)
{
    struct candidates c = {0, 0};
    if (sys_list_dir("/proc", visit_proc_entry, &c) != 0 || c.count != 1)
        return -1;
    reader.pid = (int)c.pid;
    if (!exe_is_program(reader.pid) || !image_supported(reader.pid))
        return -1;
    if (read_regions() != 0)
        return -1;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/mem", reader.pid);
    reader.mem = sys_open(path, O_RDONLY | O_CLOEXEC);
    if (reader.mem < 0)
        return -1;
    if (scan_anchors() != 0) {
        sequencer_detach();
        return -1;
    }
    return 0;
}

int sequencer_read(struct sequencer_snapshot *s)
{
    if (reader.mem < 0)
        return -1;
    return snapshot_at(reader.anchor_a, reader.anchor_b, s);
}

void sequencer_iteration(void)
{
    uint64_t now = now_ms();
    if (reader.mem < 0 && now >= reader.next_search_ms) {
        reader.next_search_ms = now + search_interval_ms;
        if (sequencer_search() == 0)
            reader.last_map_refresh_ms = now;
    }
    struct sequencer_snapshot s;
    if (reader.mem >= 0 && sequencer_read(&s) == 0) {
        uint64_t t = now_ms();
        fprintf(stderr, "ZQ_MPC_SEQUENCE %llu %llu %d %d %d %d %d %d %d %d %d %d\n", (unsigned long long)t,
                (unsigned long long)s.generation, s.bar, s.beat, s.tick, s.meter, s.tempo, s.playing, s.loop,
                s.loop_start, s.loop_end, s.bars);
        reader.unavailable_reported = 0;
        if (t - reader.last_map_refresh_ms >= map_refresh_ms) {
            if (read_regions() != 0)
                sequencer_detach();
            reader.last_map_refresh_ms = t;
        }
        return;
    }
    if (!reader.unavailable_reported) {
        fputs("ZQ_MPC_SEQUENCE_UNAVAILABLE\n", stderr);
        reader.unavailable_reported = 1;
    }
    if (reader.mem >= 0) {
        sequencer_detach();
        reader.next_search_ms = now + retry_after_loss_ms;
    }
}

static void *reader_thread(void *arg)
{
    (void)arg;
    while (running()) {
        sequencer_iteration();
        sys_sleep_us(period_us);
    }
    sequencer_detach();
    return NULL;
}

void sequencer_start(void)
{
    if (started)
        return;
    __atomic_store_n(&run_flag, 1, __ATOMIC_SEQ_CST);
    if (pthread_create(&thread, NULL, reader_thread, NULL) != 0) {
        __atomic_store_n(&run_flag, 0, __ATOMIC_SEQ_CST);
        fputs("ZQ_MPC_SEQUENCE_UNAVAILABLE\n", stderr);
        return;
    }
    started = 1;
}

void sequencer_stop(void)
{
    if (!started)
        return;
    __atomic_store_n(&run_flag, 0, __ATOMIC_SEQ_CST);
    pthread_join(thread, NULL);
    started = 0;
}

void sequencer_reset(int run)
{
    sequencer_detach();
    memset(&reader, 0, sizeof reader);
    reader.mem = -1;
    reader.base = 0xFFFFFFFFu;
    __atomic_store_n(&run_flag, run, __ATOMIC_SEQ_CST);
}
