#pragma once

#include "platform/LoginItem.h"
#include "platform/MainQueue.h"

#include <QString>

#include <optional>

namespace sorvin::test {

// A login item whose state the test sets and whose next enable or disable can be made to fail
// with a given text (the state then stays as it was).
class FakeLoginItem final : public LoginItem {
public:
    bool enabled = false;
    std::optional<QString> failEnable;
    std::optional<QString> failDisable;
    int enableCalls = 0;
    int disableCalls = 0;

    bool isEnabled() const override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return enabled;
    }
    Status enable() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        ++enableCalls;
        if (failEnable)
            return Error::make(*failEnable);
        enabled = true;
        return Status::success();
    }
    Status disable() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        ++disableCalls;
        if (failDisable)
            return Error::make(*failDisable);
        enabled = false;
        return Status::success();
    }
};

}  // namespace sorvin::test
