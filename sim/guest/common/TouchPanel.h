#pragma once

// The panel's touch controller as the instrument's kernel presents it: one
// evdev device of this name whose axes follow the panel, which is mounted
// portrait: X (0..799) runs down the landscape picture, Y (0..1279) from its
// right edge to its left.
namespace sim {

constexpr const char *kTouchPanelName = "ILI2117 Touchscreen";
constexpr int kTouchPanelMaxX = 799;
constexpr int kTouchPanelMaxY = 1279;

}  // namespace sim
