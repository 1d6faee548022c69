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
