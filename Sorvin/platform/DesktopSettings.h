#pragma once

#include "platform/Result.h"

namespace sorvin {

// Opens the desktop's own settings panels that Sorvin points people to.
class DesktopSettings {
public:
    virtual ~DesktopSettings() = default;
    // The accessibility panel; an error (with how to do it by hand) when the desktop has none.
    virtual Status openAccessibilitySettings() = 0;
};

}  // namespace sorvin
