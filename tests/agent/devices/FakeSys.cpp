#include "FakeSys.h"

#include "drm_abi.h"
#include "sys.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace fake {
namespace {

enum class Kind { Card, Event, File, Mem, Socket };

struct Descriptor {
    Kind kind;
    int index = 0;          // card or event number
    long pid = 0;           // process for Mem
    bool writeOnly = false; // event devices
    std::string content;    // files
    size_t position = 0;
    // Sockets
    bool connected = false;
    uint8_t code = 0;
    std::optional<std::string> reply;
};

World *current = nullptr;
std::map<int, Descriptor> descriptors;
int nextDescriptor = 1000;
uint32_t nextHandle = 1;
uint64_t clockNs = 5'000'000'000;
std::map<uint32_t, uint32_t> handleFramebuffer;

int newDescriptor(Descriptor d)
{
    int fd = nextDescriptor++;
    descriptors[fd] = std::move(d);
    world().openDescriptors++;
    return fd;
}

Descriptor *find(int fd)
{
    auto it = descriptors.find(fd);
    return it == descriptors.end() ? nullptr : &it->second;
}

int fail(int error)
{
    errno = error;
    return -1;
}

uint32_t newHandle(uint32_t fb)
{
    uint32_t h = nextHandle++;
    world().liveHandles.insert(h);
    handleFramebuffer[h] = fb;
    return h;
}

int cardIoctl(Descriptor &d, unsigned long request, void *arg)
{
    auto cardIt = world().cards.find(d.index);
    if (cardIt == world().cards.end())
        return fail(ENODEV);
    Card &card = cardIt->second;
    switch (request) {
    case VDRM_IOCTL_DROP_MASTER:
        return fail(EINVAL); // never master: the result is ignored anyway
    case VDRM_IOCTL_MODE_GETRESOURCES: {
        auto *res = static_cast<vdrm_mode_card_res *>(arg);
        auto *ids = reinterpret_cast<uint32_t *>(uintptr_t(res->crtc_id_ptr));
        for (uint32_t i = 0; i < card.crtcs.size() && i < res->count_crtcs; ++i)
            ids[i] = card.crtcs[i].id;
        res->count_crtcs = uint32_t(card.crtcs.size());
        return 0;
    }
    case VDRM_IOCTL_MODE_GETCRTC: {
        auto *c = static_cast<vdrm_mode_crtc *>(arg);
        for (const auto &crtc : card.crtcs) {
            if (crtc.id == c->crtc_id) {
                c->fb_id = crtc.fb;
                c->mode_valid = crtc.modeValid;
                return 0;
            }
        }
        return fail(ENOENT);
    }
    case VDRM_IOCTL_MODE_GETFB2: {
        auto *f = static_cast<vdrm_mode_fb_cmd2 *>(arg);
        auto it = card.framebuffers.find(f->fb_id);
        if (it == card.framebuffers.end())
            return fail(ENOENT);
        world().getfb2Calls++;
        const Framebuffer &fb = it->second;
        if (!fb.getfb2)
            return fail(EINVAL);
        f->width = fb.width;
        f->height = fb.height;
        f->pixel_format = fb.format;
        f->pitches[0] = fb.pitch;
        f->offsets[0] = fb.offset;
        f->handles[0] = fb.hideHandle ? 0 : newHandle(f->fb_id);
        for (int i = 0; i < fb.extraHandles && i < 3; ++i)
            f->handles[1 + i] = newHandle(f->fb_id);
        if (fb.modifier) {
            f->flags = VDRM_MODE_FB_MODIFIERS;
            f->modifier[0] = fb.modifier;
        }
        return 0;
    }
    case VDRM_IOCTL_MODE_GETFB: {
        auto *f = static_cast<vdrm_mode_fb_cmd *>(arg);
        auto it = card.framebuffers.find(f->fb_id);
        if (it == card.framebuffers.end())
            return fail(ENOENT);
        const Framebuffer &fb = it->second;
        if (!fb.getfb)
            return fail(ENOENT);
        f->width = fb.width;
        f->height = fb.height;
        f->pitch = fb.pitch;
        f->bpp = fb.bpp;
        f->handle = fb.hideHandle ? 0 : newHandle(f->fb_id);
        return 0;
    }
    case VDRM_IOCTL_MODE_MAP_DUMB: {
        auto *m = static_cast<vdrm_mode_map_dumb *>(arg);
        if (!world().liveHandles.count(m->handle))
            return fail(ENOENT);
        auto fb = card.framebuffers.find(handleFramebuffer[m->handle]);
        if (fb != card.framebuffers.end() && fb->second.mapDumbFails)
            return fail(EPERM);
        // The fake map offset names the framebuffer the handle came from.
        m->offset = uint64_t(handleFramebuffer[m->handle]) << 12;
        return 0;
    }
    case VDRM_IOCTL_GEM_CLOSE: {
        auto *c = static_cast<vdrm_gem_close *>(arg);
        if (!world().liveHandles.erase(c->handle))
            return fail(EINVAL);
        return 0;
    }
    }
    return fail(ENOTTY);
}

int eventIoctl(Descriptor &d, unsigned long request, void *arg)
{
    auto it = world().events.find(d.index);
    if (it == world().events.end())
        return fail(ENODEV);
    EventDevice &dev = it->second;
    if (dev.probeFails)
        return fail(EIO);
    if (_IOC_TYPE(request) == 'E' && _IOC_NR(request) == 0x06) { // EVIOCGNAME(len)
        size_t len = _IOC_SIZE(request);
        size_t n = std::min(len, dev.name.size() + 1);
        memcpy(arg, dev.name.c_str(), n);
        return int(n);
    }
    if (request == EVIOCGABS(ABS_MT_POSITION_X)) {
        *static_cast<input_absinfo *>(arg) = dev.x;
        return 0;
    }
    if (request == EVIOCGABS(ABS_MT_POSITION_Y)) {
        *static_cast<input_absinfo *>(arg) = dev.y;
        return 0;
    }
    if (_IOC_TYPE(request) == 'E' && _IOC_NR(request) == 0x0a) { // EVIOCGMTSLOTS(len)
        auto *values = static_cast<int32_t *>(arg);
        if (!dev.slot0 || _IOC_SIZE(request) < 2 * sizeof(int32_t))
            return fail(EINVAL);
        if (uint32_t(values[0]) == ABS_MT_POSITION_X)
            values[1] = dev.slot0->first;
        else if (uint32_t(values[0]) == ABS_MT_POSITION_Y)
            values[1] = dev.slot0->second;
        else
            return fail(EINVAL);
        return 0;
    }
    return fail(ENOTTY);
}

} // namespace

World &world()
{
    if (!current)
        current = new World;
    return *current;
}

void reset()
{
    delete current;
    current = new World;
    descriptors.clear();
    handleFramebuffer.clear();
    // Far enough forward that state kept from an earlier test has expired.
    clockNs += 100'000'000'000ull;
}

uint64_t nowNs()
{
    return clockNs;
}

void advanceMs(uint64_t ms)
{
    clockNs += ms * 1'000'000ull;
}

void put32(std::vector<uint8_t> &bytes, size_t at, uint32_t value)
{
    if (bytes.size() < at + 4)
        bytes.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

void put64(std::vector<uint8_t> &bytes, size_t at, uint64_t value)
{
    put32(bytes, at, uint32_t(value));
    put32(bytes, at + 4, uint32_t(value >> 32));
}

} // namespace fake

using namespace fake;


int sys_open(const char *path, int flags)
{
    int n;
    long pid;
    char tail[16];
    if (sscanf(path, "/dev/dri/card%d", &n) == 1) {
        if (!world().cards.count(n))
            return fail(ENOENT);
        return newDescriptor({Kind::Card, n});
    }
    if (sscanf(path, "/dev/input/event%d", &n) == 1) {
        if (!world().events.count(n))
            return fail(ENOENT);
        Descriptor d{Kind::Event, n};
        d.writeOnly = (flags & O_ACCMODE) == O_WRONLY;
        return newDescriptor(d);
    }
    if (strcmp(path, "/run/vantler/transport.state") == 0) {
        if (!world().transport)
            return fail(ENOENT);
        if (world().transportSymlink && (flags & O_NOFOLLOW))
            return fail(ELOOP);
        Descriptor d{Kind::File};
        d.content = *world().transport;
        return newDescriptor(d);
    }
    if (sscanf(path, "/proc/%ld/%15s", &pid, tail) == 2) {
        auto it = world().processes.find(pid);
        if (it == world().processes.end())
            return fail(ENOENT);
        if (strcmp(tail, "exe") == 0) {
            Descriptor d{Kind::File};
            d.content = it->second.image;
            return newDescriptor(d);
        }
        if (strcmp(tail, "mem") == 0) {
            Descriptor d{Kind::Mem};
            d.pid = pid;
            return newDescriptor(d);
        }
    }
    return fail(ENOENT);
}

int sys_close(int fd)
{
    if (!descriptors.erase(fd))
        return fail(EBADF);
    world().openDescriptors--;
    return 0;
}

int sys_ioctl(int fd, unsigned long request, void *arg)
{
    Descriptor *d = find(fd);
    if (!d)
        return fail(EBADF);
    if (d->kind == Kind::Card)
        return cardIoctl(*d, request, arg);
    if (d->kind == Kind::Event)
        return eventIoctl(*d, request, arg);
    return fail(ENOTTY);
}

void *sys_mmap(size_t length, int prot, int flags, int fd, uint64_t offset)
{
    Descriptor *d = find(fd);
    if (!d || d->kind != Kind::Card || prot != PROT_READ || !(flags & MAP_SHARED))
        return MAP_FAILED;
    Card &card = world().cards[d->index];
    auto it = card.framebuffers.find(uint32_t(offset >> 12));
    if (it == card.framebuffers.end() || it->second.memory.size() < length || it->second.mmapFails)
        return MAP_FAILED;
    world().mappings++;
    return it->second.memory.data();
}

int sys_munmap(void *address, size_t length)
{
    (void)address;
    (void)length;
    world().mappings--;
    return 0;
}

ssize_t sys_read(int fd, void *buffer, size_t count)
{
    World &w = world();
    if (fd == 0) {
        if (w.stdinErrno)
            return fail(w.stdinErrno);
        if (w.stdinBytes.empty())
            return w.stdinEof ? 0 : fail(EAGAIN);
        size_t n = std::min(count, w.stdinBytes.size());
        if (!w.stdinChunks.empty()) {
            n = std::min(n, w.stdinChunks.front());
            w.stdinChunks.erase(w.stdinChunks.begin());
        }
        memcpy(buffer, w.stdinBytes.data(), n);
        w.stdinBytes.erase(0, n);
        return ssize_t(n);
    }
    Descriptor *d = find(fd);
    if (!d)
        return fail(EBADF);
    if (d->kind == Kind::Event) {
        EventDevice &dev = w.events[d->index];
        if (dev.pending.empty())
            return fail(EAGAIN);
        std::string bytes;
        while (!dev.pending.empty() && bytes.size() + sizeof(input_event) <= count) {
            bytes.append(reinterpret_cast<const char *>(&dev.pending.front()), sizeof(input_event));
            dev.pending.pop_front();
        }
        if (dev.readChunkBytes && dev.readChunkBytes < bytes.size())
            bytes.resize(dev.readChunkBytes);
        memcpy(buffer, bytes.data(), bytes.size());
        return ssize_t(bytes.size());
    }
    if (d->kind == Kind::File) {
        size_t n = std::min(count, d->content.size() - d->position);
        memcpy(buffer, d->content.data() + d->position, n);
        d->position += n;
        return ssize_t(n);
    }
    return fail(EINVAL);
}

ssize_t sys_write(int fd, const void *buffer, size_t count)
{
    Descriptor *d = find(fd);
    if (!d || d->kind != Kind::Event)
        return fail(EBADF);
    EventDevice &dev = world().events[d->index];
    if (dev.shortWrites > 0) {
        dev.shortWrites--;
        errno = EIO;
        return ssize_t(count / 2);
    }
    if (count != sizeof(input_event))
        return fail(EINVAL);
    input_event ev;
    memcpy(&ev, buffer, sizeof ev);
    dev.written.push_back(ev);
    return ssize_t(count);
}

ssize_t sys_pread(int fd, void *buffer, size_t count, uint64_t offset)
{
    Descriptor *d = find(fd);
    if (!d)
        return fail(EBADF);
    if (d->kind == Kind::File) {
        if (offset >= d->content.size())
            return 0;
        size_t n = std::min(count, d->content.size() - size_t(offset));
        memcpy(buffer, d->content.data() + offset, n);
        return ssize_t(n);
    }
    if (d->kind == Kind::Mem) {
        Process &p = world().processes[d->pid];
        if (p.onRead)
            p.onRead(++p.reads);
        else
            ++p.reads;
        for (const auto &[start, bytes] : p.mem) {
            if (offset >= start && offset + count <= start + bytes.size()) {
                memcpy(buffer, bytes.data() + (offset - start), count);
                return ssize_t(count);
            }
        }
        return fail(EIO);
    }
    return fail(EINVAL);
}

int sys_set_flags(int fd, int flags)
{
    (void)flags;
    if (fd == 0 && world().stdinFlagsFail)
        return fail(EBADF);
    return 0;
}

int sys_fstat(int fd, mode_t *mode, uid_t *owner)
{
    Descriptor *d = find(fd);
    if (!d)
        return fail(EBADF);
    *mode = world().transportRegular ? S_IFREG | 0644 : S_IFIFO | 0644;
    *owner = world().transportOwner;
    return 0;
}

uid_t sys_getuid(void)
{
    return world().uid;
}

int sys_seqpacket_socket(void)
{
    return newDescriptor({Kind::Socket});
}

int sys_connect_unix(int fd, const char *path)
{
    Descriptor *d = find(fd);
    if (!d || d->kind != Kind::Socket)
        return fail(EBADF);
    if (!world().bridgePresent || strcmp(path, "/run/vantler/keys.sock") != 0)
        return fail(ENOENT);
    d->connected = true;
    return 0;
}

ssize_t sys_send(int fd, const void *buffer, size_t count, int flags)
{
    (void)flags;
    Descriptor *d = find(fd);
    if (!d || !d->connected)
        return fail(ENOTCONN);
    d->code = *static_cast<const uint8_t *>(buffer);
    world().bridgeRequests.push_back(d->code);
    d->reply = world().bridge ? world().bridge(d->code) : std::nullopt;
    return ssize_t(count);
}

ssize_t sys_recv(int fd, void *buffer, size_t count, int flags)
{
    Descriptor *d = find(fd);
    if (!d || !d->reply)
        return fail(EAGAIN);
    std::string reply = *d->reply;
    d->reply.reset();
    memcpy(buffer, reply.data(), std::min(count, reply.size()));
    return (flags & MSG_TRUNC) ? ssize_t(reply.size()) : ssize_t(std::min(count, reply.size()));
}

int sys_poll(struct pollfd *fds, unsigned count, int timeout_ms)
{
    int ready = 0;
    for (unsigned i = 0; i < count; ++i) {
        fds[i].revents = 0;
        Descriptor *d = find(fds[i].fd);
        if (!d)
            continue;
        bool heldShift = d->code == 18 && !d->reply;
        if (d->reply || (heldShift && world().bridgeEndsShift))
            fds[i].revents = heldShift ? POLLIN | POLLHUP : POLLIN;
        if (fds[i].revents)
            ready++;
    }
    if (!ready && timeout_ms > 0)
        advanceMs(uint64_t(timeout_ms));
    return ready;
}

ssize_t sys_readlink(const char *path, char *buffer, size_t size)
{
    long pid;
    if (sscanf(path, "/proc/%ld/exe", &pid) != 1)
        return fail(EINVAL);
    auto it = world().processes.find(pid);
    if (it == world().processes.end())
        return fail(ENOENT);
    size_t n = std::min(size, it->second.exeLink.size());
    memcpy(buffer, it->second.exeLink.data(), n);
    return ssize_t(n);
}

int sys_list_dir(const char *path, int (*visit)(const char *name, void *context), void *context)
{
    if (strcmp(path, "/proc") != 0)
        return fail(ENOENT);
    for (const auto &name : world().procExtras)
        if (visit(name.c_str(), context))
            return 0;
    for (const auto &[pid, process] : world().processes)
        if (visit(std::to_string(pid).c_str(), context))
            return 0;
    return 0;
}

FILE *sys_fopen(const char *path, const char *mode)
{
    (void)mode;
    long pid;
    char tail[16];
    if (sscanf(path, "/proc/%ld/%15s", &pid, tail) != 2 || strcmp(tail, "maps") != 0)
        return nullptr;
    auto it = world().processes.find(pid);
    if (it == world().processes.end())
        return nullptr;
    FILE *f = tmpfile();
    fwrite(it->second.maps.data(), 1, it->second.maps.size(), f);
    rewind(f);
    return f;
}

uint64_t sys_now_ns(void)
{
    return clockNs;
}

void sys_sleep_us(unsigned us)
{
    world().sleptUs += us;
    clockNs += uint64_t(us) * 1000u;
}
