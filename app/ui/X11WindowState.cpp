#include "X11WindowState.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

xcb_connection_t *connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return result;
}

std::vector<xcb_atom_t> currentStates(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property)
{
    std::vector<xcb_atom_t> states;
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 64), nullptr);
    if (reply) {
        const auto *values = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        states.assign(values, values + xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t)));
        free(reply);
    }
    return states;
}

} // namespace

bool X11WindowState::available()
{
    return connection() != nullptr;
}

bool X11WindowState::set(QWidget *window, const char *state, bool on)
{
    xcb_connection_t *x = connection();
    if (!x || !window || !window->windowHandle())
        return false;
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t property = atom(x, "_NET_WM_STATE");
    const xcb_atom_t wanted = atom(x, state);
    if (property == XCB_ATOM_NONE || wanted == XCB_ATOM_NONE)
        return false;
    xcb_get_window_attributes_reply_t *attributes =
        xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, id), nullptr);
    const bool mapped = attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
    free(attributes);
    if (!mapped) {
        // Before mapping the client writes the property itself.
        std::vector<xcb_atom_t> states = currentStates(x, id, property);
        std::erase(states, wanted);
        if (on)
            states.push_back(wanted);
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, id, property, XCB_ATOM_ATOM, 32, uint32_t(states.size()),
                            states.data());
    } else {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = property;
        message.data.data32[0] = on ? 1 : 0; // _NET_WM_STATE_ADD or _REMOVE
        message.data.data32[1] = wanted;
        message.data.data32[3] = 1; // a normal application
        xcb_send_event(x, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&message));
    }
    xcb_flush(x);
    return true;
}

bool X11WindowState::has(QWidget *window, const char *state)
{
    xcb_connection_t *x = connection();
    if (!x || !window || !window->windowHandle())
        return false;
    const std::vector<xcb_atom_t> states =
        currentStates(x, xcb_window_t(window->winId()), atom(x, "_NET_WM_STATE"));
    return std::find(states.begin(), states.end(), atom(x, state)) != states.end();
}
