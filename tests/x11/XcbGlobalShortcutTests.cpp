/*
 * Puts a shortcut grab to the test on a real X server: key events injected through XTest on one
 * client connection have to come back as callbacks from the grab held by another. The fixture
 * pairs that keyboard with the shortcut on the shared server, and the tests count callbacks. Since
 * these arrive asynchronously, a test waits for the expected count after each chord before it
 * sends the next.
 */
#include "X11TestRig.h"

#include "pipeline/FallbackShortcut.h"
#include "pipeline/DictationKeyMonitor.h"
#include "platform/linux/x11/XcbGlobalShortcut.h"
#include "support/ScriptedKeyTap.h"

#include <gtest/gtest.h>

namespace sorvin {
namespace {

using namespace test;
using Effect = HotkeyStateMachine::Effect;

const KeyCombination kCtrlAltD{Qt::Key_D, Qt::ControlModifier | Qt::AltModifier};

class RealShortcut : public ::testing::Test {
protected:
    void SetUp() override
    {
        SORVIN_REQUIRE_XVFB(sharedXvfb());
        keyboard = std::make_unique<XTestKeyboard>(sharedXvfb().display());
        ASSERT_TRUE(keyboard->ok());
    }

    // Modifiers go down before D and come up after it, so the server sees D pressed with both
    // held. The closing round trip proves only that the server took the events in, not that a
    // callback has run.
    void pressCtrlAltD()
    {
        keyboard->press(sym::controlL);
        keyboard->press(sym::altL);
        keyboard->tap(sym::d);
        keyboard->release(sym::altL);
        keyboard->release(sym::controlL);
        keyboard->sync();
    }

    std::unique_ptr<XTestKeyboard> keyboard;
    // Built with the fixture, before SetUp runs, so this initializer is what first starts the
    // shared server; the keyboard connects later.
    XcbGlobalShortcut shortcut{sharedXvfb().display()};
};

TEST_F(RealShortcut, TheFallbackShortcutTogglesHandsFreeDictation)
{
    ScriptedKeyTap tap;
    DictationKeyMonitor monitor(tap);
    std::vector<std::pair<Effect, bool>> reported;
    monitor.onEffect = [&](Effect e, bool handsFree) { reported.emplace_back(e, handsFree); };
    MemoryUserDefaults defaults;
    FallbackShortcut fallback(shortcut, defaults, [&] { monitor.toggleHandsFree(); });
    ASSERT_TRUE(fallback.setCombination(kCtrlAltD));

    pressCtrlAltD();
    ASSERT_TRUE(spinUntil([&] { return reported.size() == 1; }));
    pressCtrlAltD();
    ASSERT_TRUE(spinUntil([&] { return reported.size() == 2; }));
    // The first chord starts a capture with hands-free on, the second commits it with hands-free
    // off.
    EXPECT_EQ(reported, (std::vector<std::pair<Effect, bool>>{{Effect::beginCapture, true}, {Effect::commit, false}}));
}

TEST_F(RealShortcut, FiresOncePerPressWithCapsOrNumLockOnAndNotForTheBareKey)
{
    int presses = 0;
    ASSERT_TRUE(shortcut.grab(kCtrlAltD, [&] { ++presses; }));

    keyboard->tap(sym::d);  // the key alone is not the shortcut
    pressCtrlAltD();
    ASSERT_TRUE(spinUntil([&] { return presses == 1; }));

    keyboard->tap(sym::numLock);  // Num Lock on
    pressCtrlAltD();
    ASSERT_TRUE(spinUntil([&] { return presses == 2; }));
    keyboard->tap(sym::capsLock);  // and Caps Lock on
    pressCtrlAltD();
    ASSERT_TRUE(spinUntil([&] { return presses == 3; }));
    // Lock state lives in the server the tests share, so both locks are switched off again.
    keyboard->tap(sym::capsLock);
    keyboard->tap(sym::numLock);

    shortcut.release();
    pressCtrlAltD();
    // The bare key and the released shortcut must not have counted: a fresh grab fires once more.
    ASSERT_TRUE(shortcut.grab(kCtrlAltD, [&] { ++presses; }));
    pressCtrlAltD();
    ASSERT_TRUE(spinUntil([&] { return presses == 4; }));
    // One each for no lock, Num Lock, both locks and the fresh grab; a stray callback would make
    // it five.
    EXPECT_EQ(presses, 4);
}

TEST_F(RealShortcut, ACombinationAnotherProgramHoldsIsRefusedWithItsError)
{
    // The other program: a plain client that grabbed Ctrl+Alt+D first.
    xcb_connection_t *other = keyboard->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    // Waiting for the server's answer puts this grab in place before the shortcut asks on its own
    // connection; requests on separate connections have no order otherwise.
    xcb_generic_error_t *e = xcb_request_check(
        other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, keyboard->keycode(sym::d),
                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    ASSERT_EQ(e, nullptr);

    int presses = 0;
    const Status refused = shortcut.grab(kCtrlAltD, [&] { ++presses; });
    ASSERT_FALSE(refused);
    // X answers a grab of a key and modifiers that another client holds with an Access error.
    EXPECT_EQ(refused.error().code, XCB_ACCESS);
    EXPECT_TRUE(refused.error().description.contains(QStringLiteral("already used by another program")))
        << refused.error().description.toStdString();

    // Nothing half-taken: once the other program lets go, the combination is ours entirely.
    xcb_ungrab_key(other, keyboard->keycode(sym::d), root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
    // The ungrab is only queued until this round trip; without it the next grab could still be
    // refused.
    keyboard->sync();
    ASSERT_TRUE(shortcut.grab(kCtrlAltD, [&] { ++presses; }));
    pressCtrlAltD();
    ASSERT_TRUE(spinUntil([&] { return presses == 1; }));
}

}  // namespace
}  // namespace sorvin
