#pragma once

#include <QString>

namespace sorvin {

// The kind of graphical session Sorvin runs in, read once at start. Its key, paste and windows
// speak X11: in a Wayland session they reach only the windows of X11 apps (XWayland).
class DesktopSession {
public:
    enum class Kind { x11, wayland };
    virtual ~DesktopSession() = default;
    virtual Kind kind() const = 0;

    // The log's word on a Wayland session, before the lines naming the backends chosen.
    static QString waylandNotice();
};

}  // namespace sorvin
