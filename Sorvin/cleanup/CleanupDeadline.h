// When a clean-up given a budget in seconds must have answered; both clean-up services keep it.
#pragma once

#include "platform/Clock.h"

#include <algorithm>
#include <cmath>

namespace sorvin {

inline Instant cleanupDeadlineAfter(double budgetSeconds)
{
    // A budget beyond a day is as good as none and would overflow the clock's nanoseconds.
    constexpr double kLongestBudgetSeconds = 24 * 3600;
    const double s = std::isnan(budgetSeconds) ? 0 : std::clamp(budgetSeconds, 0.0, kLongestBudgetSeconds);
    return Clock::current().now() + seconds(s);
}

}  // namespace sorvin
