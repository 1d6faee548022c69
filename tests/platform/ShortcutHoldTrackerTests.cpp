#include "platform/ShortcutHoldTracker.h"

#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace sorvin;
using test::VirtualClock;

namespace {

// What the desktop does at which second: 'a' Activated, 'd' Deactivated, 'r' the session ends.
struct Step {
    double at;
    char what;
};

// The presses and releases the tracker reports, as "down@t" / "up@t" relative to the start.
std::vector<std::string> run(const std::vector<Step> &steps, double until)
{
    VirtualClock clock;
    const double start = toSeconds(clock.now().time_since_epoch());
    std::vector<std::string> seen;
    ShortcutHoldTracker tracker(clock, [&](KeyTapEvent::Type type, double t) {
        char text[32];
        std::snprintf(text, sizeof text, "%s@%.2f", type == KeyTapEvent::Type::triggerDown ? "down" : "up", t - start);
        seen.emplace_back(text);
    });
    for (const Step &step : steps) {
        clock.advance(seconds(step.at - (toSeconds(clock.now().time_since_epoch()) - start)));
        if (step.what == 'a')
            tracker.activated();
        else if (step.what == 'd')
            tracker.deactivated();
        else
            tracker.reset();
    }
    clock.advance(seconds(until - (toSeconds(clock.now().time_since_epoch()) - start)));
    return seen;
}

}  // namespace

TEST(ShortcutHoldTracker, GivesOnePressAndOneReleasePerHold)
{
    using Seen = std::vector<std::string>;
    struct Case {
        const char *name;
        std::vector<Step> steps;
        double until;
        Seen expected;
    };
    const std::vector<Case> cases = {
        {"once each way", {{1.0, 'a'}, {2.0, 'd'}}, 5, Seen{"down@1.00", "up@2.00"}},
        {"repeats while held are dropped", {{1.0, 'a'}, {1.04, 'a'}, {1.08, 'a'}, {1.12, 'a'}, {1.5, 'd'}}, 5,
         Seen{"down@1.00", "up@1.50"}},
        {"a second Deactivated is nothing", {{1.0, 'a'}, {1.2, 'd'}, {1.3, 'd'}}, 5, Seen{"down@1.00", "up@1.20"}},
        {"a Deactivated alone is nothing", {{1.0, 'd'}}, 5, Seen{}},
        {"a lost Deactivated is ended by the next Activated", {{1.0, 'a'}, {3.0, 'a'}, {3.5, 'd'}}, 5,
         Seen{"down@1.00", "up@1.00", "down@3.00", "up@3.50"}},
        {"repeats that stop without a Deactivated end the hold",
         {{1.0, 'a'}, {1.04, 'a'}, {1.08, 'a'}}, 5, Seen{"down@1.00", "up@2.08"}},
        {"a desktop that does not repeat keeps a long hold", {{1.0, 'a'}, {400.0, 'd'}}, 700, Seen{"down@1.00", "up@400.00"}},
        {"but not for ever", {{1.0, 'a'}}, 700, Seen{"down@1.00", "up@601.00"}},
        {"a closed session releases the key", {{1.0, 'a'}, {1.3, 'r'}, {1.4, 'd'}}, 5, Seen{"down@1.00", "up@1.30"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.steps, c.until), c.expected);
    }
}
