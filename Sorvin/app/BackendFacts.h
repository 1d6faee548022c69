#pragma once

#include "shell/KeyGuide.h"

#include <QString>

namespace sorvin {

// What the application is told of the backends built for its session, each fact decided by the
// builder from what opened (SessionBackends::facts), so nothing above it reads a backend choice.
// The default is an X11 session's.
struct BackendFacts {
    KeyGuide::Way keyGuideWay = KeyGuide::Way::x11Key;  // how the windows explain the key
    QString desktop;  // the desktop family (desktopFamily): "KDE", "GNOME", "sway", "XFCE", ...
    // The text reaches Wayland windows through a RemoteDesktop portal that cannot keep the
    // desktop's consent: the desktop asks at each start.
    bool consentAtEachStart = false;
    // No keys reach Wayland windows: only XWayland's take the paste.
    bool pastesOnlyIntoX11Apps = false;
    // The dictation key comes through the desktop's GlobalShortcuts portal.
    bool keyThroughPortal = false;

    bool operator==(const BackendFacts &) const = default;
};

}  // namespace sorvin
