#pragma once

#include "platform/AccessibilitySwitch.h"
#include "platform/MainQueue.h"

#include <optional>

namespace sorvin::test {

// The desktop's accessibility switch as a flag; a set `failure` makes turning it on fail.
struct FakeAccessibilitySwitch final : AccessibilitySwitch {
    bool on = true;
    int turnOns = 0;
    std::optional<QString> failure;

    bool isOn() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return on;
    }
    Status turnOn() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        ++turnOns;
        if (failure)
            return Error::make(*failure);
        on = true;
        return Status::success();
    }
};

}  // namespace sorvin::test
