#pragma once

#include "platform/DesktopSettings.h"

namespace sorvin {

// GNOME's and KDE's accessibility panels, whichever is installed.
class XdgDesktopSettings final : public DesktopSettings {
public:
    Status openAccessibilitySettings() override;
    Status openKeyboardSettings(KeyboardPage page) override;
};

}  // namespace sorvin
