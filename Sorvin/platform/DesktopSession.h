#pragma once

#include <QString>

namespace sorvin {

// The kind of graphical session Sorvin runs in, read once at start. Sorvin's own windows are X11
// windows in either (XWayland's in a Wayland session); the keys, the clipboard and the app in
// front are reached by the backends the session probe's facts choose.
class DesktopSession {
public:
    enum class Kind { x11, wayland };
    virtual ~DesktopSession() = default;
    virtual Kind kind() const = 0;
};

}  // namespace sorvin
