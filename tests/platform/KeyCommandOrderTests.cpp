// test-libs: sorvin_all
#include "platform/KeyCommandOrder.h"

#include "pipeline/DictationKeyMonitor.h"

#include "support/ScriptedKeyTap.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace sorvin;
using namespace sorvin::test;
using Type = KeyTapEvent::Type;
using Effect = HotkeyStateMachine::Effect;

namespace {

// One command as it reaches the running copy: `waitMs` after the previous one, stamped with the
// boot-time millisecond its process ran at (none: an older client).
struct Command {
    int waitMs;
    Type type;
    std::optional<int> ranAtMs;
};

struct Case {
    const char *name;
    std::vector<Command> commands;
    std::vector<Type> delivered;
    std::vector<Effect> effects;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The commands feed the dictation key monitor, as in the program.
class KeyCommandOrderTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        monitor.onEffect = [this](Effect effect, bool) { effects.push_back(effect); };
        monitor.setKey(DictationKey::rightControl);
        ASSERT_TRUE(monitor.start());
    }

    void run(const std::vector<Command> &commands)
    {
        for (const Command &command : commands) {
            clock.advance(std::chrono::milliseconds(command.waitMs));
            order.take(command.type, command.ranAtMs ? std::optional<Instant>(Instant(std::chrono::milliseconds(*command.ranAtMs)))
                                                     : std::nullopt);
        }
        // Whatever the order still holds falls due.
        clock.advance(std::chrono::seconds(5));
    }

    VirtualClock clock;
    ScriptedKeyTap tap;
    DictationKeyMonitor monitor{tap};
    std::vector<Type> delivered;
    std::vector<Effect> effects;
    KeyCommandOrder order{clock, [this](Type type) {
                              delivered.push_back(type);
                              tap.trigger(type, toSeconds(clock.now().time_since_epoch()));
                          }};
};

}  // namespace

TEST_P(KeyCommandOrderTest, BindingCommandsEndAsThePressesAndReleasesTheyWere)
{
    run(GetParam().commands);
    EXPECT_EQ(delivered, GetParam().delivered);
    EXPECT_EQ(effects, GetParam().effects);
    // No capture is left running and nothing waits.
    EXPECT_TRUE(monitor.machine().state.is(HotkeyStateMachine::State::Kind::idle));
    EXPECT_FALSE(monitor.keyWasDown());
    EXPECT_EQ(clock.pendingCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, KeyCommandOrderTest,
    ::testing::Values(
        Case{"HoldInOrder", {{0, Type::triggerDown, 100}, {1000, Type::triggerUp, 1100}}, {Type::triggerDown, Type::triggerUp},
             {Effect::beginCapture, Effect::commit}},
        Case{"ReleaseOvertakesItsPress", {{0, Type::triggerUp, 150}, {30, Type::triggerDown, 100}}, {Type::triggerDown, Type::triggerUp},
             {Effect::beginCapture, Effect::cancel}},
        // The processes of a quick tap may even start in the other order.
        Case{"ReleaseOvertakesAPressStampedLater", {{0, Type::triggerUp, 100}, {30, Type::triggerDown, 101}},
             {Type::triggerDown, Type::triggerUp}, {Effect::beginCapture, Effect::cancel}},
        Case{"PressLaterThanTheHeldRelease",
             {{0, Type::triggerUp, 150}, {2000, Type::triggerDown, 100}},
             {Type::triggerUp, Type::triggerDown, Type::triggerUp},
             {Effect::beginCapture, Effect::cancel}},
        Case{"HoldAfterAnOvertakenTap",
             {{0, Type::triggerUp, 150}, {30, Type::triggerDown, 100}, {2000, Type::triggerDown, 2100}, {1000, Type::triggerUp, 3100}},
             {Type::triggerDown, Type::triggerUp, Type::triggerDown, Type::triggerUp},
             {Effect::beginCapture, Effect::cancel, Effect::beginCapture, Effect::commit}},
        Case{"UnstampedHold", {{0, Type::triggerDown, std::nullopt}, {1000, Type::triggerUp, std::nullopt}},
             {Type::triggerDown, Type::triggerUp}, {Effect::beginCapture, Effect::commit}},
        Case{"ToggleStartsAndEndsHandsFree", {{0, Type::triggerToggle, 100}, {3000, Type::triggerToggle, std::nullopt}},
             {Type::triggerToggle, Type::triggerToggle}, {Effect::beginCapture, Effect::commit}}),
    [](const auto &info) { return std::string(info.param.name); });

// An older client's release is taken as it comes, at once.
TEST(KeyCommandOrder, AnUnstampedReleaseIsNotHeld)
{
    VirtualClock clock;
    std::vector<Type> delivered;
    KeyCommandOrder order(clock, [&](Type type) { delivered.push_back(type); });
    order.take(Type::triggerUp, std::nullopt);
    EXPECT_EQ(delivered, std::vector<Type>{Type::triggerUp});
    EXPECT_EQ(clock.pendingCount(), 0u);
}

// A binding whose release never comes (500 presses of a key-repeat, a release lost on the way):
// the bound counted from the first press ends the hold as a release would, once, and says so.
// A later hold works as ever.
TEST_F(KeyCommandOrderTest, AHoldWithoutItsReleaseEndsAtTheBound)
{
    int bounded = 0;
    order.onHoldBounded = [&] { ++bounded; };
    const Instant firstPress = clock.now();
    for (int i = 0; i < 500; ++i) {
        order.take(Type::triggerDown, clock.now());
        clock.advance(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(effects, std::vector<Effect>{Effect::beginCapture});
    clock.advance(firstPress + KeyCommandOrder::longestHold - std::chrono::milliseconds(1) - clock.now());
    EXPECT_EQ(bounded, 0);
    EXPECT_FALSE(monitor.machine().state.is(HotkeyStateMachine::State::Kind::idle));
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(bounded, 1);
    EXPECT_EQ(effects, (std::vector<Effect>{Effect::beginCapture, Effect::commit}));
    EXPECT_FALSE(monitor.keyWasDown());
    EXPECT_EQ(clock.pendingCount(), 0u);

    // The release that comes at last finds nothing held.
    order.take(Type::triggerUp, clock.now());
    run({{0, Type::triggerDown, std::nullopt}, {1000, Type::triggerUp, std::nullopt}});
    EXPECT_EQ(effects, (std::vector<Effect>{Effect::beginCapture, Effect::commit, Effect::beginCapture, Effect::commit}));
    EXPECT_EQ(bounded, 1);
}

// A moment the command cannot have run at is refused before it can hold up later presses.
TEST(KeyCommandOrder, OnlyMomentsOfThePastSinceBootArePlausible)
{
    VirtualClock clock;
    KeyCommandOrder order(clock, [](Type) {});
    const Duration now = clock.now().time_since_epoch();
    struct Moment {
        const char *name;
        std::optional<Instant> ranAt;
        bool plausible;
    };
    for (const Moment &m : {Moment{"none (an older client)", std::nullopt, true}, Moment{"boot", Instant(Duration::zero()), true},
                            Moment{"a second ago", Instant(now - std::chrono::seconds(1)), true}, Moment{"now", Instant(now), true},
                            Moment{"before boot", Instant(-std::chrono::milliseconds(1)), false},
                            Moment{"a millisecond ahead", Instant(now + std::chrono::milliseconds(1)), false},
                            Moment{"far ahead", Instant(Duration::max()), false}})
        EXPECT_EQ(order.isPlausible(m.ranAt), m.plausible) << m.name;
}
