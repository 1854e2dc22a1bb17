// The panel: a portrait 800 x 1280 DRM output. The application is DRM master,
// keeps two dumb buffers and page-flips between them; the landscape canvas is
// turned a quarter to the left on its way in, so that the panel shows it the
// right way round in the instrument's housing.
#pragma once

#include <cstdint>

#include "Canvas.h"

namespace mpc {

class Display {
public:
    Display() = default;
    ~Display();
    Display(const Display &) = delete;
    Display &operator=(const Display &) = delete;

    // Opens the card and lights the panel; false with a message on stderr.
    bool open();
    int fd() const { return fd_; }
    // A flip waits for the one before it to finish.
    bool flipWanted() const { return flipWanted_; }
    // Drains events once fd() is readable.
    void handleEvents();
    // Copies what changed into the back buffer and flips to it.
    void present(const Canvas &canvas, Rect dirty);

private:
    struct Buffer {
        uint32_t handle = 0, fbId = 0, pitch = 0;
        uint64_t size = 0;
        uint32_t *map = nullptr;
        Rect stale;  // canvas area this buffer has not received yet
    };
    bool createBuffer(Buffer &b);
    void copyRotated(const Canvas &canvas, Buffer &b, Rect r);

    int fd_ = -1;
    uint32_t crtcId_ = 0, connectorId_ = 0;
    uint32_t width_ = 0, height_ = 0;
    Buffer buffers_[2];
    int front_ = -1;
    bool flipWanted_ = false;
    bool flipWarned_ = false;
};

}  // namespace mpc
