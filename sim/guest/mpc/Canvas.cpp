#include "Canvas.h"

#include <algorithm>
#include <cstdlib>

#include "Font.h"

namespace mpc {

Rect Rect::united(const Rect &o) const {
    if (empty()) return o;
    if (o.empty()) return *this;
    int x0 = std::min(x, o.x), y0 = std::min(y, o.y);
    int x1 = std::max(x + w, o.x + o.w), y1 = std::max(y + h, o.y + o.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

Canvas::Canvas() {
    pixels_ = static_cast<uint32_t *>(calloc(size_t(kWidth) * kHeight, sizeof(uint32_t)));
    if (!pixels_) abort();
    dirty_ = {0, 0, kWidth, kHeight};
}

Canvas::~Canvas() { free(pixels_); }

void Canvas::touch(Rect r) { dirty_ = dirty_.united(r); }

void Canvas::fill(Rect r, uint32_t color) {
    int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    int x1 = std::min(r.x + r.w, kWidth), y1 = std::min(r.y + r.h, kHeight);
    if (x0 >= x1 || y0 >= y1) return;
    for (int y = y0; y < y1; ++y) std::fill(pixels_ + y * kWidth + x0, pixels_ + y * kWidth + x1, color);
    touch({x0, y0, x1 - x0, y1 - y0});
}

int Canvas::textWidth(int scale, std::string_view s) {
    return s.empty() ? 0 : int(s.size()) * 6 * scale - scale;
}

void Canvas::text(int x, int y, int scale, uint32_t color, std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const uint8_t *rows = glyph(s[i]);
        int gx = x + int(i) * 6 * scale;
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (rows[row] & (0x10 >> col)) fill({gx + col * scale, y + row * scale, scale, scale}, color);
    }
}

Rect Canvas::takeDirty() {
    Rect r = dirty_;
    dirty_ = {};
    return r;
}

}  // namespace mpc
