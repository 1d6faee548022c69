#include "pipeline/DictationKeyMonitor.h"
#include "platform/CombinedKeyTap.h"

#include "support/LogCapture.h"
#include "support/ScriptedKeyTap.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sorvin {
namespace {

using Effect = HotkeyStateMachine::Effect;
using Kind = HotkeyStateMachine::State::Kind;
using Reported = std::pair<Effect, bool>;
using test::LogCapture;
using test::ScriptedKeyTap;

class DictationKeyMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        monitor.onEffect = [this](Effect e, bool handsFree) {
            reported.emplace_back(e, handsFree);
            if (refuseCaptures && e == Effect::beginCapture)
                monitor.captureRefused();
        };
        monitor.setKey(DictationKey::rightControl);
        ASSERT_TRUE(monitor.start());
    }

    // Two quick taps: the second capture keeps running hands-free.
    void doubleTap(ModifierKey key, double t)
    {
        tap.press(key, t);
        tap.release(key, t + 0.05);
        tap.press(key, t + 0.15);
        tap.release(key, t + 0.2);
    }

    std::vector<Reported> take() { return std::exchange(reported, {}); }

    ScriptedKeyTap tap;
    DictationKeyMonitor monitor{tap};
    std::vector<Reported> reported;
    bool refuseCaptures = false;
};

TEST_F(DictationKeyMonitorTest, RightAltIsWatchedWhileLeftAltIsHeld)
{
    monitor.setKey(DictationKey::rightOption);
    tap.press(ModifierKey::leftAlt, 1.0);
    EXPECT_TRUE(take().empty());

    // The alt kind is already held; pressing right Alt still counts as a press...
    tap.press(ModifierKey::rightAlt, 2.0);
    EXPECT_EQ(take(), (std::vector<Reported>{{Effect::beginCapture, false}}));
    // ...and releasing it with left Alt still down (kind still held) as a release.
    tap.release(ModifierKey::rightAlt, 2.5);
    EXPECT_EQ(take(), (std::vector<Reported>{{Effect::commit, false}}));
    EXPECT_FALSE(monitor.keyWasDown());

    tap.release(ModifierKey::leftAlt, 3.0);
    EXPECT_TRUE(take().empty());
}

TEST_F(DictationKeyMonitorTest, AnotherKeyDuringAHoldCancelsOnceAndTheReleaseReportsNothing)
{
    tap.press(ModifierKey::rightControl, 1.0);
    tap.pressShift(1.1);  // a modifier is not a key press: a chord with Shift keeps dictating
    tap.typeKey(1.2);
    tap.typeKey(1.3, true);
    tap.typeKey(1.4);
    tap.releaseShift(1.5);
    tap.release(ModifierKey::rightControl, 2.0);
    EXPECT_EQ(take(), (std::vector<Reported>{{Effect::beginCapture, false}, {Effect::cancel, false}}));
    EXPECT_TRUE(monitor.machine().state.is(Kind::idle));
}

TEST_F(DictationKeyMonitorTest, HandsFreeKeepsRunningThroughOtherKeysUntilTheNextPress)
{
    doubleTap(ModifierKey::rightControl, 1.0);
    EXPECT_EQ(take(), (std::vector<Reported>{{Effect::beginCapture, false},
                                             {Effect::cancel, false},
                                             {Effect::beginCapture, false},
                                             {Effect::none, true}}));
    tap.typeKey(2.0);
    tap.typeKey(2.1);
    EXPECT_EQ(take(), (std::vector<Reported>{{Effect::none, true}, {Effect::none, true}}));

    tap.press(ModifierKey::rightControl, 5.0);
    tap.release(ModifierKey::rightControl, 5.1);
    EXPECT_EQ(take(), (std::vector<Reported>{{Effect::commit, false}}));
}

// Keys and clicks tell the owner the user touched the app in front; a click is no key to the
// machine, so a hold goes on through it.
TEST_F(DictationKeyMonitorTest, KeysAndClicksAreReportedAsInputAndAClickKeepsAHold)
{
    std::vector<bool> inputs;
    monitor.onUserInput = [&](bool key) { inputs.push_back(key); };
    tap.typeKey(0.5);
    tap.press(ModifierKey::rightControl, 1.0);
    tap.trigger(KeyTapEvent::Type::pointerDown, 1.2);
    tap.release(ModifierKey::rightControl, 2.0);
    EXPECT_EQ(inputs, (std::vector<bool>{true, false})) << "the dictation key itself is no input";
    EXPECT_EQ(take(), (std::vector<Reported>{{Effect::beginCapture, false}, {Effect::commit, false}}));
}

// The desktop's shortcut stands for the key, whichever key the setting names: hold, tap and
// double tap work on its press and release, and a key heard both ways counts once.
TEST_F(DictationKeyMonitorTest, TheDesktopsShortcutWorksAsTheKey)
{
    using T = KeyTapEvent::Type;
    monitor.setKey(DictationKey::rightOption);
    tap.trigger(T::triggerDown, 1.0);
    tap.trigger(T::triggerDown, 1.1);
    tap.trigger(T::triggerUp, 1.5);
    tap.trigger(T::triggerUp, 1.6);
    EXPECT_EQ(take(), (std::vector<Reported>{{Effect::beginCapture, false}, {Effect::commit, false}}));

    tap.trigger(T::triggerDown, 2.0);
    tap.trigger(T::triggerUp, 2.05);
    tap.trigger(T::triggerDown, 2.15);
    tap.trigger(T::triggerUp, 2.2);
    EXPECT_EQ(take(), (std::vector<Reported>{{Effect::beginCapture, false},
                                             {Effect::cancel, false},
                                             {Effect::beginCapture, false},
                                             {Effect::none, true}}));
    tap.trigger(T::triggerDown, 3.0);
    tap.trigger(T::triggerUp, 3.1);
    EXPECT_EQ(take(), (std::vector<Reported>{{Effect::commit, false}}));

    // The same press heard from the key and from the shortcut.
    tap.press(ModifierKey::rightAlt, 4.0);
    tap.trigger(T::triggerDown, 4.02);
    tap.trigger(T::triggerUp, 4.5);
    tap.release(ModifierKey::rightAlt, 4.51);
    EXPECT_EQ(take(), (std::vector<Reported>{{Effect::beginCapture, false}, {Effect::commit, false}}));

    // A toggle works even while keys are being recorded, as the fallback shortcut does.
    monitor.setSuspended(true);
    tap.trigger(T::triggerDown, 5.0);
    tap.trigger(T::triggerToggle, 5.1);
    tap.trigger(T::triggerToggle, 6.0);
    EXPECT_EQ(take(), (std::vector<Reported>{{Effect::beginCapture, true}, {Effect::commit, false}}));
}

// "Test the key" takes one press; it starts no dictation, and the next press dictates again. A
// press that ends a hands-free dictation still ends it.
TEST_F(DictationKeyMonitorTest, ATestOfTheKeyTakesOnePressWithoutDictating)
{
    int heard = 0;
    monitor.onPressForTest = [&] { ++heard; };
    tap.trigger(KeyTapEvent::Type::triggerDown, 1.0);
    tap.trigger(KeyTapEvent::Type::triggerUp, 1.5);
    EXPECT_EQ(heard, 1);
    EXPECT_TRUE(take().empty());
    tap.press(ModifierKey::rightControl, 2.0);
    tap.release(ModifierKey::rightControl, 2.5);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(take(), (std::vector<Reported>{{Effect::beginCapture, false}, {Effect::commit, false}}));

    doubleTap(ModifierKey::rightControl, 3.0);
    take();
    monitor.onPressForTest = [&] { ++heard; };
    tap.press(ModifierKey::rightControl, 5.0);
    EXPECT_EQ(take(), (std::vector<Reported>{{Effect::commit, false}}));
    EXPECT_EQ(heard, 1);
}

TEST_F(DictationKeyMonitorTest, ATestWhereOnlyTheDesktopsWayWorksPassesOnlyThroughIt)
{
    // On a Wayland desktop Sorvin's own X window hears the key as well: that press proves
    // nothing of the desktop's shortcut or bindings, and neither passes the test nor dictates.
    monitor.testHearsOnlyTriggers = true;
    struct Case {
        const char *name;
        std::function<void(double)> press;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"the key heard in Sorvin's own window", [this](double t) { tap.press(ModifierKey::rightControl, t); }, false},
        {"the desktop's shortcut or a binding", [this](double t) { tap.trigger(KeyTapEvent::Type::triggerDown, t); }, true},
        {"GNOME's custom shortcut, which toggles", [this](double t) { tap.trigger(KeyTapEvent::Type::triggerToggle, t); }, true},
    };
    double t = 1.0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        int heard = 0;
        monitor.onPressForTest = [&] { ++heard; };
        c.press(t);
        // The journal tells why a test of the key in Sorvin's window did not pass.
        EXPECT_EQ(logs.messages(QStringLiteral("key-test")).size(), c.passes ? 0 : 1);
        tap.release(ModifierKey::rightControl, t + 0.3);
        tap.trigger(KeyTapEvent::Type::triggerUp, t + 0.3);
        EXPECT_EQ(heard, c.passes ? 1 : 0);
        EXPECT_TRUE(take().empty()) << "no dictation while the test waits";
        EXPECT_EQ(monitor.onPressForTest != nullptr, !c.passes);
        monitor.onPressForTest = nullptr;
        t += 2.0;
    }
    // The key's own press and the binding's for the same hold, the window's first: the test
    // passes by the binding's.
    int heard = 0;
    monitor.onPressForTest = [&] { ++heard; };
    tap.press(ModifierKey::rightControl, t);
    tap.trigger(KeyTapEvent::Type::triggerDown, t + 0.01);
    EXPECT_EQ(heard, 1);
    // Once the test is over the key dictates again.
    tap.release(ModifierKey::rightControl, t + 0.3);
    tap.trigger(KeyTapEvent::Type::triggerUp, t + 0.3);
    tap.press(ModifierKey::rightControl, t + 3.0);
    EXPECT_EQ(take(), (std::vector<Reported>{{Effect::beginCapture, false}}));
}

TEST_F(DictationKeyMonitorTest, WhileSuspendedNothingIsReportedButTheShortcutStillToggles)
{
    monitor.setSuspended(true);
    tap.press(ModifierKey::rightControl, 1.0);
    tap.typeKey(1.1);
    tap.release(ModifierKey::rightControl, 2.0);
    EXPECT_TRUE(take().empty());

    monitor.toggleHandsFree();
    monitor.toggleHandsFree();
    EXPECT_EQ(take(), (std::vector<Reported>{{Effect::beginCapture, true}, {Effect::commit, false}}));

    monitor.setSuspended(false);
    tap.press(ModifierKey::rightControl, 3.0);
    EXPECT_EQ(take(), (std::vector<Reported>{{Effect::beginCapture, false}}));
}

TEST_F(DictationKeyMonitorTest, ShortcutTogglesOnlyFromRestOrHandsFree)
{
    tap.press(ModifierKey::rightControl, 1.0);
    take();
    monitor.toggleHandsFree();  // a hold is in progress: the shortcut leaves it alone
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(monitor.machine().state.is(Kind::holding));
}

TEST_F(DictationKeyMonitorTest, RefusedCaptureLeavesTheReleaseSilent)
{
    refuseCaptures = true;
    tap.press(ModifierKey::rightControl, 1.0);
    tap.release(ModifierKey::rightControl, 2.0);
    EXPECT_EQ(take(), (std::vector<Reported>{{Effect::beginCapture, false}}));
    EXPECT_TRUE(monitor.machine().state.is(Kind::idle));
}

// Anything that takes the machine back to rest ends the capture it had begun.
struct Interruption {
    std::string name;
    std::function<void(DictationKeyMonitor &, ScriptedKeyTap &)> interrupt;
};

void PrintTo(const Interruption &i, std::ostream *os) { *os << i.name; }

class DictationKeyMonitorInterruption : public DictationKeyMonitorTest, public ::testing::WithParamInterface<Interruption> {};

TEST_P(DictationKeyMonitorInterruption, EndsAPushToTalkCaptureByCancelling)
{
    tap.press(ModifierKey::rightControl, 1.0);
    take();
    GetParam().interrupt(monitor, tap);
    EXPECT_EQ(take(), (std::vector<Reported>{{Effect::cancel, false}}));
    EXPECT_TRUE(monitor.machine().state.is(Kind::idle));
    EXPECT_FALSE(monitor.keyWasDown());
}

TEST_P(DictationKeyMonitorInterruption, EndsAHandsFreeCaptureByCommitting)
{
    monitor.toggleHandsFree();
    take();
    GetParam().interrupt(monitor, tap);
    EXPECT_EQ(take(), (std::vector<Reported>{{Effect::commit, false}}));
    EXPECT_TRUE(monitor.machine().state.is(Kind::idle));
}

TEST_P(DictationKeyMonitorInterruption, ReportsNothingAtRest)
{
    tap.press(ModifierKey::rightControl, 1.0);
    tap.typeKey(1.1);  // suppressed: the capture is already cancelled
    take();
    GetParam().interrupt(monitor, tap);
    EXPECT_TRUE(take().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Monitor, DictationKeyMonitorInterruption,
    ::testing::Values(
        Interruption{"Stop", [](DictationKeyMonitor &m, ScriptedKeyTap &) { m.stop(); }},
        Interruption{"KeyChanged", [](DictationKeyMonitor &m, ScriptedKeyTap &) { m.setKey(DictationKey::leftControl); }},
        Interruption{"RecordingShortcut", [](DictationKeyMonitor &m, ScriptedKeyTap &) { m.setSuspended(true); }},
        Interruption{"ConnectionLost",
                     [](DictationKeyMonitor &m, ScriptedKeyTap &t) {
                         t.disconnect();
                         EXPECT_FALSE(m.checkHealth());
                         EXPECT_FALSE(m.isRunning());
                     }}),
    [](const auto &info) { return info.param.name; });

// The key commands go on while the main way is down and retried: a capture they began is theirs
// to end, one the main way (or the fallback shortcut) began is ended when the monitor stops.
TEST(DictationKeyMonitorBesideCommands, AStopEndsOnlyTheCapturesTheCommandsCannotEnd)
{
    using Type = KeyTapEvent::Type;
    struct Case {
        const char *name;
        std::function<void(DictationKeyMonitor &, ScriptedKeyTap &main, ScriptedKeyTap &commands)> begin;
        std::vector<Reported> atStop;  // empty: the capture goes on
        std::function<void(ScriptedKeyTap &commands)> end;
        bool handsFree;
    };
    const Case cases[] = {
        {"held by the commands", [](auto &, auto &, auto &c) { c.trigger(Type::triggerDown, 1.0); }, {},
         [](ScriptedKeyTap &c) { c.trigger(Type::triggerUp, 9.0); }, false},
        {"hands-free by the commands", [](auto &, auto &, auto &c) { c.trigger(Type::triggerToggle, 1.0); }, {},
         [](ScriptedKeyTap &c) { c.trigger(Type::triggerToggle, 9.0); }, true},
        {"held on the keyboard", [](auto &, auto &m, auto &) { m.press(ModifierKey::rightControl, 1.0); },
         {{Effect::cancel, false}}, nullptr, false},
        {"held through the desktop's shortcut", [](auto &, auto &m, auto &) { m.trigger(Type::triggerDown, 1.0); },
         {{Effect::cancel, false}}, nullptr, false},
        {"hands-free by the fallback shortcut", [](auto &monitor, auto &, auto &) { monitor.toggleHandsFree(); },
         {{Effect::commit, false}}, nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedKeyTap main, commands;
        CombinedKeyTap combined(main, commands);
        DictationKeyMonitor monitor(combined);
        std::vector<Reported> reported;
        monitor.onEffect = [&](Effect e, bool handsFree) { reported.emplace_back(e, handsFree); };
        monitor.setKey(DictationKey::rightControl);
        ASSERT_TRUE(monitor.start());
        c.begin(monitor, main, commands);
        ASSERT_EQ(std::exchange(reported, {}), (std::vector<Reported>{{Effect::beginCapture, c.handsFree}}));

        main.disconnect();  // the portal refused
        main.failStart = Error::make(QStringLiteral("refused"));
        EXPECT_FALSE(monitor.checkHealth());
        for (int retry = 0; retry < 3; ++retry)
            EXPECT_FALSE(monitor.start());
        EXPECT_EQ(std::exchange(reported, {}), c.atStop);
        if (c.end) {
            c.end(commands);
            EXPECT_EQ(reported, (std::vector<Reported>{{Effect::commit, false}}));
            EXPECT_TRUE(monitor.machine().state.is(Kind::idle));
        }
    }
}

TEST_F(DictationKeyMonitorTest, SettingTheSameKeyOrStayingSuspendedKeepsTheHold)
{
    tap.press(ModifierKey::rightControl, 1.0);
    take();
    monitor.setKey(DictationKey::rightControl);
    monitor.setSuspended(false);
    EXPECT_TRUE(take().empty());
    tap.release(ModifierKey::rightControl, 1.5);
    EXPECT_EQ(take(), (std::vector<Reported>{{Effect::commit, false}}));
}

TEST_F(DictationKeyMonitorTest, StopButtonEndsHandsFreeWhateverTheMachineState)
{
    monitor.toggleHandsFree();
    take();
    monitor.stopHandsFree();
    EXPECT_EQ(take(), (std::vector<Reported>{{Effect::commit, false}}));
    EXPECT_TRUE(monitor.machine().state.is(Kind::idle));

    // A machine knocked back to rest under a running dictation still lets the button stop it.
    monitor.toggleHandsFree();
    monitor.captureRefused();
    take();
    monitor.stopHandsFree();
    EXPECT_EQ(take(), (std::vector<Reported>{{Effect::commit, false}}));

    // With the key held, its release afterwards must not commit a second time.
    tap.press(ModifierKey::rightControl, 3.0);
    take();
    monitor.stopHandsFree();
    tap.release(ModifierKey::rightControl, 4.0);
    EXPECT_EQ(take(), (std::vector<Reported>{{Effect::commit, false}}));
}

TEST_F(DictationKeyMonitorTest, FnIsNeverAvailableAndNeverReports)
{
    monitor.setKey(DictationKey::fn);
    EXPECT_FALSE(monitor.isKeyAvailable(DictationKey::fn));
    EXPECT_TRUE(monitor.isKeyAvailable(DictationKey::rightCommand));
    tap.removeFromKeymap(ModifierKey::rightAlt);
    EXPECT_FALSE(monitor.isKeyAvailable(DictationKey::rightOption));

    for (ModifierKey k : {ModifierKey::leftControl, ModifierKey::rightControl, ModifierKey::leftAlt,
                          ModifierKey::rightAlt, ModifierKey::rightSuper}) {
        tap.press(k, 1.0);
        tap.release(k, 2.0);
    }
    EXPECT_TRUE(take().empty());
}

TEST(DictationKeyMonitorLifecycle, StartFailsWithTheReasonAndCanBeRetried)
{
    ScriptedKeyTap tap;
    DictationKeyMonitor monitor(tap);
    EXPECT_FALSE(monitor.checkHealth());  // never started: nothing to stop

    tap.failStart = Error::make(QStringLiteral("Cannot open the X display"), QStringLiteral("x11-connect"));
    {
        LogCapture logs;
        for (int retry = 0; retry < 3; ++retry)
            EXPECT_FALSE(monitor.start());
        EXPECT_EQ(logs.messages(QStringLiteral("monitor-health")).size(), 1) << "one line, not one per retry";
    }
    EXPECT_FALSE(monitor.isRunning());
    EXPECT_EQ(monitor.lastStartError(), QStringLiteral("Cannot open the X display"));

    tap.failStart.reset();
    EXPECT_TRUE(monitor.start());
    EXPECT_TRUE(monitor.checkHealth());
    EXPECT_TRUE(monitor.start());  // already healthy: the tap is not started again
    EXPECT_EQ(tap.startCount(), 4);  // three refused, one started

    tap.disconnect();
    EXPECT_FALSE(monitor.checkHealth());
    EXPECT_TRUE(monitor.start());  // reinstalled
    EXPECT_TRUE(monitor.checkHealth());
}

TEST(DictationKeyMonitorLifecycle, AnUntrustedProcessDoesNotStartAndAHealthCheckStopsIt)
{
    ScriptedKeyTap tap;
    DictationKeyMonitor monitor(tap);
    bool trusted = false;
    monitor.isTrusted = [&] { return trusted; };
    EXPECT_FALSE(monitor.start());
    EXPECT_EQ(tap.startCount(), 0);

    trusted = true;
    ASSERT_TRUE(monitor.start());
    trusted = false;
    EXPECT_FALSE(monitor.checkHealth());
    EXPECT_FALSE(monitor.isRunning());
}

TEST(DictationKeyHeld, FollowsTheKeyOrItsKind)
{
    struct Case {
        DictationKey key;
        std::set<ModifierKey> down;
        ModifierKinds kinds;
        bool held;
    };
    const Case cases[] = {
        {DictationKey::rightControl, {ModifierKey::rightControl}, 0, true},
        // Either key of a kind holds the kind, as the held flags report it.
        {DictationKey::rightControl, {}, kindBit(ModifierKind::control), true},
        {DictationKey::rightOption, {ModifierKey::leftControl}, kindBit(ModifierKind::control), false},
        {DictationKey::rightCommand, {ModifierKey::rightSuper}, 0, true},
        {DictationKey::fn, {ModifierKey::rightControl}, ~0u, false},
        {DictationKey::leftOption, {}, 0, false},
    };
    for (const Case &c : cases) {
        test::FakeKeyState state;
        state.down = c.down;
        state.kinds = c.kinds;
        EXPECT_EQ(isDictationKeyHeld(state, c.key), c.held) << rawValue(c.key).toStdString();
    }
}

TEST(FnUsageOnLinux, IsAlwaysDoNothingAndRawValuesMap)
{
    EXPECT_EQ(currentFnUsage(), FnUsage::doNothing);
    EXPECT_EQ(fnUsageFromRawValue(1), FnUsage::changeInputSource);
    EXPECT_EQ(fnUsageFromRawValue(3), FnUsage::startDictation);
    EXPECT_EQ(fnUsageFromRawValue(4), std::nullopt);
    EXPECT_EQ(fnUsageFromRawValue(-1), std::nullopt);
}

}  // namespace
}  // namespace sorvin
