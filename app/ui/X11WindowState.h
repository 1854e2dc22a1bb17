#pragma once

class QWidget;

// A window's EWMH states (_NET_WM_STATE_ABOVE, _NET_WM_STATE_STICKY ...) on
// X11: written as the window's own property before it is mapped, asked of
// the window manager once it is. Elsewhere nothing happens.
namespace X11WindowState {

// Whether the application runs on X11.
bool available();
// Adds or removes `state`; false off X11 or without the window's handle.
bool set(QWidget *window, const char *state, bool on);
// Whether the window's _NET_WM_STATE property holds `state` now (what the
// window manager keeps there once it granted it).
bool has(QWidget *window, const char *state);

}
