#pragma once

namespace sorvin {

// Where a session's app in front is read.
enum class FrontAppSource {
    x11WindowManager,  // _NET_ACTIVE_WINDOW on the X server (an X11 session)
    kwinScript,        // KDE: a KWin script telling KWin's active window
    swayIpc,           // sway: its IPC's focused window and focus events
    accessibilityBus,  // any other Wayland session: the accessibility bus's focus
};

}  // namespace sorvin
