#pragma once

#include "platform/Result.h"

namespace sorvin {

// Opens the desktop's own settings panels that Sorvin points people to.
class DesktopSettings {
public:
    virtual ~DesktopSettings() = default;
    // The accessibility panel; an error (with how to do it by hand) when the desktop has none.
    virtual Status openAccessibilitySettings() = 0;

    enum class KeyboardPage {
        legacyX11Apps,  // KDE: what X11 apps may hear of other windows' keys
        shortcuts,      // the desktop's keyboard shortcuts
    };
    // A keyboard page of the desktop's settings; an error naming where to find it otherwise.
    virtual Status openKeyboardSettings(KeyboardPage page)
    {
        (void)page;
        return Error::make(QStringLiteral("This desktop has no such settings page."));
    }
};

}  // namespace sorvin
