#pragma once

#include "platform/Task.h"
#include "speech/ModelServiceSupport.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <optional>

namespace sorvin::test {

// Runs the coroutine `f()` as a task to its end on the virtual clock (main-thread work only) and
// gives the description of what it threw, if it threw.
template <class F>
std::optional<QString> runToEnd(VirtualClock &clock, F f)
{
    std::optional<QString> error;
    bool done = false;
    auto handle = spawn([&]() -> Task<void> {
        try {
            co_await f();
        } catch (...) {
            error = describeError(std::current_exception());
        }
        done = true;
    });
    clock.runUntilIdle();
    EXPECT_TRUE(done);
    return error;
}

}  // namespace sorvin::test
