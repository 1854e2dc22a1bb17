/*
 * Local copies of the published DRM UAPI layouts the capture uses, so the
 * agent builds without kernel DRM headers. Where the toolchain has them, the
 * copies are checked against them at compile time.
 */
#ifndef VANTLER_AGENT_DRM_ABI_H
#define VANTLER_AGENT_DRM_ABI_H

#include <stdint.h>
#include <sys/ioctl.h>

struct vdrm_mode_card_res {
    uint64_t fb_id_ptr;
    uint64_t crtc_id_ptr;
    uint64_t connector_id_ptr;
    uint64_t encoder_id_ptr;
    uint32_t count_fbs;
    uint32_t count_crtcs;
    uint32_t count_connectors;
    uint32_t count_encoders;
    uint32_t min_width, max_width;
    uint32_t min_height, max_height;
};

struct vdrm_mode_modeinfo {
    uint32_t clock;
    uint16_t hdisplay, hsync_start, hsync_end, htotal, hskew;
    uint16_t vdisplay, vsync_start, vsync_end, vtotal, vscan;
    uint32_t vrefresh;
    uint32_t flags;
    uint32_t type;
    char name[32];
};

struct vdrm_mode_crtc {
    uint64_t set_connectors_ptr;
    uint32_t count_connectors;
    uint32_t crtc_id;
    uint32_t fb_id;
    uint32_t x, y;
    uint32_t gamma_size;
    uint32_t mode_valid;
    struct vdrm_mode_modeinfo mode;
};

struct vdrm_mode_fb_cmd {
    uint32_t fb_id;
    uint32_t width, height;
    uint32_t pitch;
    uint32_t bpp;
    uint32_t depth;
    uint32_t handle;
};

struct vdrm_mode_fb_cmd2 {
    uint32_t fb_id;
    uint32_t width, height;
    uint32_t pixel_format;
    uint32_t flags;
    uint32_t handles[4];
    uint32_t pitches[4];
    uint32_t offsets[4];
    uint64_t modifier[4];
};

struct vdrm_mode_map_dumb {
    uint32_t handle;
    uint32_t pad;
    uint64_t offset;
};

struct vdrm_gem_close {
    uint32_t handle;
    uint32_t pad;
};

#define VDRM_IOCTL_BASE 'd'
#define VDRM_IOCTL_GEM_CLOSE _IOW(VDRM_IOCTL_BASE, 0x09, struct vdrm_gem_close)
#define VDRM_IOCTL_DROP_MASTER _IO(VDRM_IOCTL_BASE, 0x1f)
#define VDRM_IOCTL_MODE_GETRESOURCES _IOWR(VDRM_IOCTL_BASE, 0xA0, struct vdrm_mode_card_res)
#define VDRM_IOCTL_MODE_GETCRTC _IOWR(VDRM_IOCTL_BASE, 0xA1, struct vdrm_mode_crtc)
#define VDRM_IOCTL_MODE_GETFB _IOWR(VDRM_IOCTL_BASE, 0xAD, struct vdrm_mode_fb_cmd)
#define VDRM_IOCTL_MODE_MAP_DUMB _IOWR(VDRM_IOCTL_BASE, 0xB3, struct vdrm_mode_map_dumb)
#define VDRM_IOCTL_MODE_GETFB2 _IOWR(VDRM_IOCTL_BASE, 0xCE, struct vdrm_mode_fb_cmd2)

#define VDRM_FOURCC(a, b, c, d) \
    ((uint32_t)(a) | ((uint32_t)(b) << 8) | ((uint32_t)(c) << 16) | ((uint32_t)(d) << 24))
#define VDRM_FORMAT_ARGB8888 VDRM_FOURCC('A', 'R', '2', '4')
#define VDRM_FORMAT_XRGB8888 VDRM_FOURCC('X', 'R', '2', '4')
#define VDRM_FORMAT_ABGR8888 VDRM_FOURCC('A', 'B', '2', '4')
#define VDRM_FORMAT_XBGR8888 VDRM_FOURCC('X', 'B', '2', '4')
#define VDRM_FORMAT_RGB565 VDRM_FOURCC('R', 'G', '1', '6')
#define VDRM_MODE_FB_MODIFIERS 2u

#if defined(__has_include)
#if __has_include(<drm/drm_mode.h>)
#include <drm/drm.h>
#include <drm/drm_mode.h>
static_assert(sizeof(struct vdrm_mode_card_res) == sizeof(struct drm_mode_card_res), "card_res layout");
static_assert(sizeof(struct vdrm_mode_crtc) == sizeof(struct drm_mode_crtc), "crtc layout");
static_assert(sizeof(struct vdrm_mode_fb_cmd) == sizeof(struct drm_mode_fb_cmd), "fb_cmd layout");
static_assert(sizeof(struct vdrm_mode_fb_cmd2) == sizeof(struct drm_mode_fb_cmd2), "fb_cmd2 layout");
static_assert(VDRM_IOCTL_MODE_GETFB2 == DRM_IOCTL_MODE_GETFB2, "GETFB2 number");
static_assert(VDRM_IOCTL_MODE_GETCRTC == DRM_IOCTL_MODE_GETCRTC, "GETCRTC number");
static_assert(VDRM_IOCTL_MODE_GETRESOURCES == DRM_IOCTL_MODE_GETRESOURCES, "GETRESOURCES number");
static_assert(VDRM_IOCTL_MODE_GETFB == DRM_IOCTL_MODE_GETFB, "GETFB number");
static_assert(VDRM_IOCTL_MODE_MAP_DUMB == DRM_IOCTL_MODE_MAP_DUMB, "MAP_DUMB number");
static_assert(VDRM_IOCTL_GEM_CLOSE == DRM_IOCTL_GEM_CLOSE, "GEM_CLOSE number");
static_assert(VDRM_IOCTL_DROP_MASTER == DRM_IOCTL_DROP_MASTER, "DROP_MASTER number");
static_assert(VDRM_FORMAT_RGB565 == 0x36314752u, "RG16 fourcc");
#endif
#endif

#endif
