#pragma once

#include "platform/Workspace.h"

namespace sorvin {

// Whether an XWayland window has the keyboard focus in a Wayland session: the compositor's
// window manager names it as the active window on XWayland's root (KWin, mutter and wlroots
// set None while a Wayland window has the focus). A connection of its own to $DISPLAY; false
// when XWayland does not answer. Main thread only.
bool xwaylandWindowHasFocus();

// The process of the compositor behind $WAYLAND_DISPLAY (the peer of its socket); 0 when
// unknown. On KDE and GNOME that process also bridges the X11 clipboard to Wayland windows.
ProcessId waylandCompositorPid();

}  // namespace sorvin
