#pragma once

#include "platform/AccessibilitySwitch.h"

#include <QString>

namespace sorvin {

// The switch as the freedesktop session keeps it: the session's flag on the accessibility bus
// (org.a11y.Status IsEnabled), and the desktop's stored toolkit-accessibility setting
// (org.gnome.desktop.interface, which GNOME, Cinnamon, MATE and Budgie read; where its schema is
// not installed only the session's flag counts).
class DesktopAccessibilitySwitch final : public AccessibilitySwitch {
public:
    bool isOn() override;
    Status turnOn() override;
};

}  // namespace sorvin
