// The panel's touch controller, "ILI2117 Touchscreen", read through its evdev
// node like any client, so that touches injected into that node (by the
// capture agent, for example) arrive here. The device belongs to the system,
// not to the application: it is looked up by name, waited for while it is
// missing, and let go when it goes away.
#pragma once

#include <cstdint>
#include <functional>

#include "../common/TouchPanel.h"

namespace mpc {

enum class TouchPhase { down, move, up };

class Touchscreen {
public:
    static constexpr int kMaxX = sim::kTouchPanelMaxX;
    static constexpr int kMaxY = sim::kTouchPanelMaxY;

    using Handler = std::function<void(TouchPhase, int x, int y)>;  // landscape pixels

    explicit Touchscreen(Handler handler) : handler_(std::move(handler)) {}
    ~Touchscreen();
    Touchscreen(const Touchscreen &) = delete;
    Touchscreen &operator=(const Touchscreen &) = delete;

    // Opens the device's node when it is not open and the last look was at
    // least a retry interval ago; true while it is open.
    bool keepOpen(uint64_t nowMs);
    int fd() const { return reader_; }
    void handleEvents();

private:
    void close();
    void takeCurrentState();

    Handler handler_;
    int reader_ = -1;
    uint64_t lastLookMs_ = 0;
    bool looked_ = false, reportedMissing_ = false;
    bool down_ = false, wasDown_ = false, multiTouch_ = false;
    int slot_ = 0, x_ = 0, y_ = 0;
    bool moved_ = false;
};

}  // namespace mpc
