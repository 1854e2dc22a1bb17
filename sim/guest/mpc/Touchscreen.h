// The panel's touch controller, "ILI2117 Touchscreen". Without real hardware
// the application creates the device itself through uinput, then reads it
// through its evdev node like any client, so that touches injected into that
// node (by the capture agent, for example) arrive here.
//
// Axes follow the panel, which is mounted portrait: X (0..799) runs down the
// landscape picture, Y (0..1279) from its right edge to its left.
#pragma once

#include <functional>

namespace mpc {

enum class TouchPhase { down, move, up };

class Touchscreen {
public:
    static constexpr int kMaxX = 799;
    static constexpr int kMaxY = 1279;

    using Handler = std::function<void(TouchPhase, int x, int y)>;  // landscape pixels

    ~Touchscreen();
    bool open(Handler handler);
    int fd() const { return reader_; }
    void handleEvents();

private:
    int uinput_ = -1;
    int reader_ = -1;
    Handler handler_;
    bool down_ = false, wasDown_ = false, multiTouch_ = false;
    int slot_ = 0, x_ = 0, y_ = 0;
    bool moved_ = false;
};

}  // namespace mpc
