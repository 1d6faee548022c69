/*
 * Answers two questions about a Wayland session: whether the X server's root window names an
 * active window, and which process is at the other end of the Wayland socket. The first keeps its
 * X connection and atom in statics between calls, while the second opens a connection for the one
 * call.
 */
#include "platform/linux/session/XwaylandFocus.h"

#include "platform/MainQueue.h"
#include "platform/linux/wayland/WaylandConnection.h"

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

namespace sorvin {

bool xwaylandWindowHasFocus()
{
    SORVIN_MAIN_THREAD_ONLY();  // the connection is kept in a static
    static xcb_connection_t *x = nullptr;
    // A failed xcb connection never recovers, so it is dropped and a new one tried in the same
    // call.
    if (x && xcb_connection_has_error(x)) {
        xcb_disconnect(x);
        x = nullptr;
    }
    if (!x)
        x = xcb_connect(nullptr, nullptr);
    // xcb_connect never returns null; a failed attempt stays in x and is cleared by the next call.
    if (xcb_connection_has_error(x))
        return false;
    static xcb_atom_t active = XCB_ATOM_NONE;
    if (active == XCB_ATOM_NONE) {
        const char *name = "_NET_ACTIVE_WINDOW";
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        active = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    xcb_get_property_reply_t *property =
        xcb_get_property_reply(x, xcb_get_property(x, 0, root, active, XCB_ATOM_WINDOW, 0, 1), nullptr);
    bool focused = false;
    // One window id is 4 bytes; a missing property has length 0 and counts as no focus.
    if (property && xcb_get_property_value_length(property) == 4)
        focused = *static_cast<const xcb_window_t *>(xcb_get_property_value(property)) != XCB_WINDOW_NONE;
    std::free(property);
    return focused;
}

ProcessId waylandCompositorPid()
{
    std::unique_ptr<WaylandConnection> wayland = WaylandConnection::open();
    if (!wayland)
        return 0;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(wl_display_get_fd(wayland->display()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return 0;
    return ProcessId(peer.pid);
}

}  // namespace sorvin
