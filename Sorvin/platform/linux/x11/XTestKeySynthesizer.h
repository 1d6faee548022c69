#pragma once

#include "platform/linux/xkb/KeymapKeySynthesizer.h"

namespace sorvin {

// Key presses through the XTest extension on the X server of $DISPLAY, with the layout read from
// the server's XKB keymap (xkbcommon). They reach X11 windows only (on a Wayland session, the
// XWayland ones). Main thread only.
class XTestKeySynthesizer final : public KeymapKeySynthesizer {
public:
    DeliveryStatus postKeyChord(KeyCode key, KeyModifiers modifiers) override;
};

}  // namespace sorvin
