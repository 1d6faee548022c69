#pragma once

#include "platform/Result.h"

namespace sorvin {

// The desktop's own accessibility switch. While it is off the desktop's applications keep their
// text to themselves, so Sorvin cannot read back what it pasted to learn from corrections; the
// dictation key and the paste do not need it. Main thread only.
class AccessibilitySwitch {
public:
    virtual ~AccessibilitySwitch() = default;
    // Whether the desktop has accessibility on, for this session or from its stored setting.
    virtual bool isOn() = 0;
    // Turns it on for this session and in the desktop's stored setting, so it stays on at the next
    // login; an error says what failed and how to do it by hand.
    virtual Status turnOn() = 0;
};

}  // namespace sorvin
