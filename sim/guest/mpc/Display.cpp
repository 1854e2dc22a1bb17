#include "Display.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <drm/drm.h>
#include <drm/drm_mode.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace mpc {
namespace {

int xioctl(int fd, unsigned long request, void *arg) {
    int r;
    do {
        r = ioctl(fd, request, arg);
    } while (r < 0 && (errno == EINTR || errno == EAGAIN));
    return r;
}

uint64_t ptr(const void *p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

Display::~Display() {
    for (Buffer &b : buffers_) {
        if (b.map) munmap(b.map, b.size);
        if (b.fbId) xioctl(fd_, DRM_IOCTL_MODE_RMFB, &b.fbId);
        if (b.handle) {
            drm_mode_destroy_dumb d{b.handle};
            xioctl(fd_, DRM_IOCTL_MODE_DESTROY_DUMB, &d);
        }
    }
    if (fd_ >= 0) close(fd_);
}

bool Display::open() {
    // The card appears once its driver module is loaded; wait a little for it.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        fd_ = ::open("/dev/dri/card0", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) usleep(100000);
    }
    if (fd_ < 0) {
        perror("MPC: /dev/dri/card0");
        return false;
    }
    xioctl(fd_, DRM_IOCTL_SET_MASTER, nullptr);

    drm_mode_card_res res{};
    if (xioctl(fd_, DRM_IOCTL_MODE_GETRESOURCES, &res) != 0 || !res.count_connectors || !res.count_crtcs) {
        fprintf(stderr, "MPC: no display resources\n");
        return false;
    }
    std::vector<uint32_t> crtcs(res.count_crtcs), connectors(res.count_connectors), encoders(res.count_encoders);
    std::vector<uint32_t> fbs(res.count_fbs);
    res.crtc_id_ptr = ptr(crtcs.data());
    res.connector_id_ptr = ptr(connectors.data());
    res.encoder_id_ptr = ptr(encoders.data());
    res.fb_id_ptr = ptr(fbs.data());
    if (xioctl(fd_, DRM_IOCTL_MODE_GETRESOURCES, &res) != 0) return false;

    drm_mode_modeinfo mode{};
    for (uint32_t id : connectors) {
        drm_mode_get_connector c{};
        c.connector_id = id;
        if (xioctl(fd_, DRM_IOCTL_MODE_GETCONNECTOR, &c) != 0 || c.connection != 1 || !c.count_modes) continue;
        std::vector<drm_mode_modeinfo> modes(c.count_modes);
        std::vector<uint32_t> encs(c.count_encoders), props(c.count_props);
        std::vector<uint64_t> values(c.count_props);
        c.modes_ptr = ptr(modes.data());
        c.encoders_ptr = ptr(encs.data());
        c.props_ptr = ptr(props.data());
        c.prop_values_ptr = ptr(values.data());
        if (xioctl(fd_, DRM_IOCTL_MODE_GETCONNECTOR, &c) != 0) continue;
        mode = modes[0];
        for (auto &m : modes)
            if (m.type & DRM_MODE_TYPE_PREFERRED) {
                mode = m;
                break;
            }
        connectorId_ = id;
        crtcId_ = crtcs[0];
        if (c.encoder_id) {
            drm_mode_get_encoder e{};
            e.encoder_id = c.encoder_id;
            if (xioctl(fd_, DRM_IOCTL_MODE_GETENCODER, &e) == 0 && e.crtc_id) crtcId_ = e.crtc_id;
        }
        break;
    }
    if (!connectorId_) {
        fprintf(stderr, "MPC: no connected panel\n");
        return false;
    }
    width_ = mode.hdisplay;
    height_ = mode.vdisplay;
    if (width_ != Canvas::kHeight || height_ != Canvas::kWidth) {
        fprintf(stderr, "MPC: panel is %ux%u, expected %dx%d\n", width_, height_, Canvas::kHeight, Canvas::kWidth);
        return false;
    }
    for (Buffer &b : buffers_)
        if (!createBuffer(b)) return false;

    drm_mode_crtc crtc{};
    crtc.crtc_id = crtcId_;
    crtc.fb_id = buffers_[0].fbId;
    crtc.set_connectors_ptr = ptr(&connectorId_);
    crtc.count_connectors = 1;
    crtc.mode = mode;
    crtc.mode_valid = 1;
    if (xioctl(fd_, DRM_IOCTL_MODE_SETCRTC, &crtc) != 0) {
        perror("MPC: set mode");
        return false;
    }
    front_ = 0;
    return true;
}

bool Display::createBuffer(Buffer &b) {
    drm_mode_create_dumb create{};
    create.width = width_;
    create.height = height_;
    create.bpp = 32;
    if (xioctl(fd_, DRM_IOCTL_MODE_CREATE_DUMB, &create) != 0) {
        perror("MPC: create buffer");
        return false;
    }
    b.handle = create.handle;
    b.pitch = create.pitch;
    b.size = create.size;
    drm_mode_fb_cmd fb{};
    fb.width = width_;
    fb.height = height_;
    fb.pitch = b.pitch;
    fb.bpp = 32;
    fb.depth = 24;
    fb.handle = b.handle;
    if (xioctl(fd_, DRM_IOCTL_MODE_ADDFB, &fb) != 0) {
        perror("MPC: add framebuffer");
        return false;
    }
    b.fbId = fb.fb_id;
    drm_mode_map_dumb map{};
    map.handle = b.handle;
    if (xioctl(fd_, DRM_IOCTL_MODE_MAP_DUMB, &map) != 0) return false;
    void *p = mmap(nullptr, b.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, off_t(map.offset));
    if (p == MAP_FAILED) {
        perror("MPC: map framebuffer");
        return false;
    }
    b.map = static_cast<uint32_t *>(p);
    memset(b.map, 0, b.size);
    b.stale = {0, 0, Canvas::kWidth, Canvas::kHeight};
    return true;
}

// Landscape pixel (x, y) lands in panel row (1279 - x), column y: the
// landscape picture's left edge is the panel's bottom row.
void Display::copyRotated(const Canvas &canvas, Buffer &b, Rect r) {
    const uint32_t *src = canvas.pixels();
    uint32_t stride = b.pitch / 4;
    for (int x = r.x; x < r.x + r.w; ++x) {
        uint32_t *row = b.map + size_t(Canvas::kWidth - 1 - x) * stride;
        const uint32_t *column = src + x;
        for (int y = r.y; y < r.y + r.h; ++y) row[y] = column[size_t(y) * Canvas::kWidth];
    }
}

void Display::present(const Canvas &canvas, Rect dirty) {
    if (front_ < 0) return;
    for (Buffer &b : buffers_) b.stale = b.stale.united(dirty);
    int back = 1 - front_;
    Buffer &b = buffers_[back];
    if (!b.stale.empty()) {
        copyRotated(canvas, b, b.stale);
        b.stale = {};
        flipWanted_ = true;
    }
    if (!flipWanted_) return;

    // Flips complete without an event on this driver, so none is asked for;
    // a flip requested while the last one is still under way is retried.
    drm_mode_crtc_page_flip flip{};
    flip.crtc_id = crtcId_;
    flip.fb_id = b.fbId;
    if (ioctl(fd_, DRM_IOCTL_MODE_PAGE_FLIP, &flip) != 0) {
        if (errno == EBUSY || errno == EINTR || errno == EAGAIN) return;
        if (!flipWarned_) perror("MPC: page flip (falling back to mode sets)");
        flipWarned_ = true;
        drm_mode_crtc crtc{};
        crtc.crtc_id = crtcId_;
        if (xioctl(fd_, DRM_IOCTL_MODE_GETCRTC, &crtc) != 0) return;
        crtc.fb_id = b.fbId;
        crtc.set_connectors_ptr = ptr(&connectorId_);
        crtc.count_connectors = 1;
        if (xioctl(fd_, DRM_IOCTL_MODE_SETCRTC, &crtc) != 0) {
            perror("MPC: set framebuffer");
            return;
        }
    }
    flipWanted_ = false;
    front_ = back;
}

void Display::handleEvents() {
    char buffer[1024];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    for (ssize_t at = 0; n > 0 && at + ssize_t(sizeof(drm_event)) <= n;) {
        auto *event = reinterpret_cast<drm_event *>(buffer + at);
        if (event->length == 0) break;
        at += event->length;
    }
}

}  // namespace mpc
