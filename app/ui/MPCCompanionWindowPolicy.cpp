#include "MPCCompanionWindowPolicy.h"

#include "X11WindowState.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return result;
}

// EWMH: a client sets _NET_WM_DESKTOP itself before mapping and asks the
// window manager through the root window once mapped; the sticky state goes
// the same way.
void makeSticky(QWidget *window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window->windowHandle())
        return;
    xcb_connection_t *connection = x11->connection();
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t desktop = internAtom(connection, "_NET_WM_DESKTOP");
    if (desktop == XCB_ATOM_NONE)
        return;
    const uint32_t all = 0xFFFFFFFF;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &all);
    X11WindowState::set(window, "_NET_WM_STATE_STICKY", true);
    if (window->isVisible()) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = desktop;
        message.data.data32[0] = all;
        message.data.data32[1] = 1;
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&message));
    }
    xcb_flush(connection);
}

} // namespace

bool MPCCompanionWindowPolicy::showsOnAllDesktops(const QStringList &arguments)
{
    return arguments.contains(QStringLiteral("--all-desktops")) && !arguments.contains(QStringLiteral("--single-desktop"));
}

void MPCCompanionWindowPolicy::configure(QWidget *window, const QStringList &arguments)
{
    // Staying on one desktop is what every window system does by default.
    if (showsOnAllDesktops(arguments))
        makeSticky(window);
}
