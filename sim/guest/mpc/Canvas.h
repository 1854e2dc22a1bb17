// The landscape picture the application draws (1280 x 800, XRGB), with the
// rectangle changed since the last present.
#pragma once

#include <cstdint>
#include <string_view>

namespace mpc {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
    bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    Rect united(const Rect &o) const;
};

constexpr uint32_t rgb(int r, int g, int b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }

class Canvas {
public:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 800;

    Canvas();
    ~Canvas();

    void fill(Rect r, uint32_t color);
    // 5x7 glyphs, each dot scale x scale pixels, one dot column between glyphs.
    void text(int x, int y, int scale, uint32_t color, std::string_view s);
    static int textWidth(int scale, std::string_view s);

    const uint32_t *pixels() const { return pixels_; }
    Rect takeDirty();

private:
    void touch(Rect r);
    uint32_t *pixels_;
    Rect dirty_;
};

}  // namespace mpc
