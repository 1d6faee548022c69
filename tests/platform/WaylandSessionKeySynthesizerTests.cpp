#include "platform/linux/session/WaylandSessionKeySynthesizer.h"

#include "support/FakeKeySynthesizer.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;

// Which path a paste takes in a Wayland session, by the window in front and what the
// compositor offers; a Wayland window the compositor lets no key into is a failure with a
// reason, never a chord sent where it cannot land.
TEST(WaylandSessionKeySynthesizer, RoutesByTheWindowInFront)
{
    struct Case {
        const char *name;
        bool x11Focus;
        bool compositorPath;
        bool compositorRefuses;
        bool ready;
        int xtestChords, compositorChords;
    };
    const Case cases[] = {
        {"XWayland window: XTest, no consent asked", true, true, false, true, 1, 0},
        {"Wayland window: the compositor's way in", false, true, false, true, 0, 1},
        {"Wayland window, consent refused", false, true, true, false, 0, 0},
        {"XWayland window on a compositor without a way in", true, false, false, true, 1, 0},
        {"Wayland window on a compositor without a way in", false, false, false, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        FakeKeySynthesizer xtest;
        auto compositor = std::make_unique<FakeKeySynthesizer>();
        FakeKeySynthesizer *compositorKeys = compositor.get();
        if (c.compositorRefuses)
            compositor->refusal = Error::make(QStringLiteral("refused"));
        WaylandSessionKeySynthesizer keys(xtest, c.compositorPath ? std::move(compositor) : nullptr,
                                          [&] { return c.x11Focus; });
        std::optional<Status> ready;
        auto task = spawn([&]() -> Task<void> { ready = co_await keys.prepare(); });
        clock.runUntilIdle();
        ASSERT_TRUE(ready);
        EXPECT_EQ(ready->ok(), c.ready);
        if (ready->ok()) {
            const auto layout = keys.currentLayout();
            ASSERT_TRUE(layout);
            EXPECT_TRUE(keys.postKeyChord(*keys.keyCodeTyping(*layout, U'v'), KeyModifiers(KeyModifier::control)));
        }
        EXPECT_EQ(int(xtest.posted.size()), c.xtestChords);
        if (c.compositorPath) {
            EXPECT_EQ(int(compositorKeys->posted.size()), c.compositorChords);
        }
    }
}
