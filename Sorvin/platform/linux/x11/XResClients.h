#pragma once

#include "platform/Pasteboard.h"

#include <cstdint>
#include <optional>

struct xcb_connection_t;

namespace sorvin {

// Whether the X server names the process behind a client (X-Resource 1.2 and later).
bool serverNamesClientProcesses(xcb_connection_t *connection);

// The process of the X client that made `window`, as the server knows it (its local pid); nothing
// where the server does not tell. Unlike `_NET_WM_PID`, which a client may leave out or get
// wrong, this is what the server saw on the socket.
std::optional<ProcessId> clientProcessOf(xcb_connection_t *connection, std::uint32_t window);

}  // namespace sorvin
