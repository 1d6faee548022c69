#pragma once

#include "platform/SessionFacts.h"

namespace sorvin {

// Finds out what the graphical session offers: its kind and desktop, the compositor's Wayland
// globals, the desktop portal's interfaces and KWin's XWayland key setting. Main thread; it
// blocks for at most a few short round trips, once at start.
class SessionProbe {
public:
    virtual ~SessionProbe() = default;
    virtual SessionFacts probe() = 0;
};

}  // namespace sorvin
