/*
 * Sends synthetic key presses to an Xvfb server and checks which effects the dictation-key monitor
 * reports for them. A press travels from XTestKeyboard through the server to XcbKeyTap, on to
 * DictationKeyMonitor, and ends as an entry in the fixture's list of reported effects. Delivery is
 * asynchronous, so a test waits for a number of effects before it compares the list. The list is
 * not emptied within a test, so the awaited numbers are running totals.
 */
#include "X11TestRig.h"

#include "pipeline/DictationKeyMonitor.h"
#include "platform/linux/x11/XcbKeyState.h"
#include "platform/linux/x11/XcbKeyTap.h"
#include "platform/linux/x11/XcbKeyboardLayouts.h"

#include <gtest/gtest.h>

#include <vector>

namespace sorvin {
namespace {

using Effect = HotkeyStateMachine::Effect;
using Reported = std::pair<Effect, bool>;
using namespace test;

class RealKeyTap : public ::testing::Test {
protected:
    void SetUp() override
    {
        SORVIN_REQUIRE_XVFB(xvfb());
        keyboard = std::make_unique<XTestKeyboard>(xvfb().display());
        ASSERT_TRUE(keyboard->ok());
        tap = std::make_unique<XcbKeyTap>(xvfb().display());
        monitor = std::make_unique<DictationKeyMonitor>(*tap);
        // Set before start() so that the list holds effects from the very first key event.
        monitor->onEffect = [this](Effect e, bool handsFree) { reported.emplace_back(e, handsFree); };
        monitor->setKey(DictationKey::rightControl);
        ASSERT_TRUE(monitor->start()) << monitor->lastStartError().toStdString();
    }

    // Virtual so that a fixture can bring its own server. The override takes effect because SetUp
    // makes the call, after the derived object is fully constructed.
    virtual XvfbSession &xvfb() { return sharedXvfb(); }

    // Waits for the server's events to reach the monitor; true once `count` effects are in.
    bool waitForEffects(std::size_t count)
    {
        keyboard->sync();
        // More than `count` effects also pass, so the tests compare the whole list afterwards to
        // catch extras.
        return spinUntil([&] { return reported.size() >= count; });
    }

    std::unique_ptr<XTestKeyboard> keyboard;
    std::unique_ptr<XcbKeyTap> tap;
    // Built on *tap and declared after it, so it is destroyed before the tap it refers to.
    std::unique_ptr<DictationKeyMonitor> monitor;
    std::vector<Reported> reported;
};

TEST_F(RealKeyTap, HoldingRightControlCommits)
{
    keyboard->press(sym::controlR);
    keyboard->release(sym::controlR, 300);
    ASSERT_TRUE(waitForEffects(2));
    EXPECT_EQ(reported, (std::vector<Reported>{{Effect::beginCapture, false}, {Effect::commit, false}}));
}

TEST_F(RealKeyTap, TappingRightControlCancels)
{
    keyboard->tap(sym::controlR);
    ASSERT_TRUE(waitForEffects(2));
    EXPECT_EQ(reported, (std::vector<Reported>{{Effect::beginCapture, false}, {Effect::cancel, false}}));
}

// The first tap gives beginCapture and cancel. The second gives beginCapture and then none with
// handsFree true, which makes four. The letter brings the fifth, still hands-free, and the last
// tap brings commit as the sixth.
TEST_F(RealKeyTap, DoubleTappingRightControlGoesHandsFreeUntilTheNextPress)
{
    keyboard->tap(sym::controlR);
    keyboard->tap(sym::controlR);
    ASSERT_TRUE(waitForEffects(4));
    keyboard->tap(sym::a);
    ASSERT_TRUE(waitForEffects(5));
    keyboard->tap(sym::controlR);
    ASSERT_TRUE(waitForEffects(6));
    EXPECT_EQ(reported, (std::vector<Reported>{{Effect::beginCapture, false},
                                               {Effect::cancel, false},
                                               {Effect::beginCapture, false},
                                               {Effect::none, true},
                                               {Effect::none, true},
                                               {Effect::commit, false}}));
}

TEST_F(RealKeyTap, LeftControlAndShiftAreNotTheKeyAndALetterDuringAHoldCancels)
{
    // Must add nothing to the list: the first expected effect belongs to the right Control press
    // that follows.
    keyboard->tap(sym::controlL);
    keyboard->press(sym::controlR);
    keyboard->tap(sym::shiftL);
    keyboard->tap(sym::a);
    // The hold is already cancelled here, so this release must stay silent; a commit from it would
    // show up as the third effect.
    keyboard->release(sym::controlR);
    // A tap of the key itself marks the end: anything the other keys caused would come before.
    keyboard->tap(sym::controlR);
    ASSERT_TRUE(waitForEffects(4));
    EXPECT_EQ(reported, (std::vector<Reported>{{Effect::beginCapture, false},
                                               {Effect::cancel, false},
                                               {Effect::beginCapture, false},
                                               {Effect::cancel, false}}));
}

// The tap only listens: the focused window of another client gets every key as before.
TEST_F(RealKeyTap, TheFocusedAppStillReceivesTheKeys)
{
    xcb_connection_t *app = xcb_connect(xvfb().display().toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(app));
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(app)).data;
    const xcb_window_t window = xcb_generate_id(app);
    // Structure events are needed as well as key events, because the wait below depends on
    // MapNotify.
    const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(app, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
    xcb_map_window(app, window);
    // xcb buffers requests and polling does not send them, so without the flush the window would
    // never be mapped.
    xcb_flush(app);
    bool mapped = false;
    // The server refuses focus to a window that is not viewable, so mapping has to finish first.
    ASSERT_TRUE(spinUntil([&] {
        while (xcb_generic_event_t *e = xcb_poll_for_event(app)) {
            // The mask drops the top bit, which only marks events sent by another client, and
            // leaves the event type.
            mapped = mapped || (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
            std::free(e);
        }
        return mapped;
    }));
    xcb_set_input_focus(app, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    // A round trip: the reply proves the server has handled the focus change. The keys come over
    // another connection, so a flush alone would not order them after it.
    std::free(xcb_get_input_focus_reply(app, xcb_get_input_focus(app), nullptr));

    keyboard->press(sym::controlR);
    keyboard->tap(sym::a);
    keyboard->release(sym::controlR);
    ASSERT_TRUE(waitForEffects(2));

    std::vector<std::pair<int, int>> received;  // (type, keycode)
    ASSERT_TRUE(spinUntil([&] {
        while (xcb_generic_event_t *e = xcb_poll_for_event(app)) {
            const int type = e->response_type & 0x7f;
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE)
                received.emplace_back(type, reinterpret_cast<xcb_key_press_event_t *>(e)->detail);
            std::free(e);
        }
        // Two keys, each with a press and a release, make four events.
        return received.size() >= 4;
    }));
    const int ctrl = keyboard->keycode(sym::controlR), a = keyboard->keycode(sym::a);
    EXPECT_EQ(received, (std::vector<std::pair<int, int>>{
                            {XCB_KEY_PRESS, ctrl}, {XCB_KEY_PRESS, a}, {XCB_KEY_RELEASE, a}, {XCB_KEY_RELEASE, ctrl}}));
    EXPECT_EQ(reported, (std::vector<Reported>{{Effect::beginCapture, false}, {Effect::cancel, false}}));
    xcb_disconnect(app);
}

TEST_F(RealKeyTap, KeyStateTellsWhetherTheKeyIsStillHeld)
{
    XcbKeyState state(xvfb().display());
    keyboard->press(sym::controlR);
    // The state is queried from the server, so the press must have been processed there before the
    // question is asked.
    keyboard->sync();
    EXPECT_TRUE(isDictationKeyHeld(state, DictationKey::rightControl));
    EXPECT_FALSE(isDictationKeyHeld(state, DictationKey::rightOption));
    keyboard->release(sym::controlR);
    keyboard->sync();
    EXPECT_FALSE(isDictationKeyHeld(state, DictationKey::rightControl));
}

TEST_F(RealKeyTap, TheDefaultKeymapHasTheKeysAndOneLayout)
{
    EXPECT_FALSE(monitor->isKeyAvailable(DictationKey::fn));
    for (DictationKey k : {DictationKey::rightControl, DictationKey::leftControl, DictationKey::leftOption})
        EXPECT_TRUE(monitor->isKeyAvailable(k)) << rawValue(k).toStdString();
    EXPECT_EQ(XcbKeyboardLayouts(xvfb().display()).selectableLayoutCount(), 1);
}

TEST_F(RealKeyTap, KeysAreFoundThroughTheKeymapAndFollowItsChanges)
{
    monitor->setKey(DictationKey::rightOption);
    const std::uint8_t code = keyboard->keycode(sym::controlR);
    keyboard->remap(code, sym::altR);  // this physical key is now a right Alt
    keyboard->pressCode(code);
    keyboard->releaseCode(code);
    // Kept in a variable so that the keymap is restored before the assertion, which leaves the
    // test on failure. The server is shared, and later tests need right Control back on this key.
    const bool seen = waitForEffects(2);
    keyboard->remap(code, sym::controlR);
    ASSERT_TRUE(seen);
    EXPECT_EQ(reported, (std::vector<Reported>{{Effect::beginCapture, false}, {Effect::cancel, false}}));
}

// A server of its own, because this test ends it.
class RealKeyTapServerLoss : public RealKeyTap {
protected:
    XvfbSession &xvfb() override
    {
        // Started on the first call, from SetUp, and reused while it runs. A call after stop()
        // would start it again, so the test below uses `own` directly once the server is down.
        if (!own.isRunning() && XvfbSession::isInstalled())
            own.start();
        return own;
    }
    XvfbSession own;
};

TEST_F(RealKeyTapServerLoss, AGoneServerFailsTheHealthCheckEndsTheHoldAndTheMonitorComesBackWithIt)
{
    keyboard->press(sym::controlR);
    ASSERT_TRUE(waitForEffects(1));
    ASSERT_TRUE(monitor->checkHealth());

    const QString display = own.display();
    keyboard.reset();
    own.stop();
    // The tap notices the lost connection only after a while, so the health check is meaningful
    // only after this wait.
    ASSERT_TRUE(spinUntil([&] { return !tap->isRunning(); }));
    EXPECT_FALSE(monitor->checkHealth());
    // The key was never released, yet the hold is closed with a cancel.
    EXPECT_EQ(reported, (std::vector<Reported>{{Effect::beginCapture, false}, {Effect::cancel, false}}));
    EXPECT_FALSE(monitor->start());

    // The same display again, as after a server restart: the retry installs the tap anew.
    if (!own.start({display}) || own.display() != display)
        GTEST_SKIP() << "another X server took " << display.toStdString() << " meanwhile";
    ASSERT_TRUE(monitor->start());
    keyboard = std::make_unique<XTestKeyboard>(display);
    keyboard->tap(sym::controlR);
    // Two effects from before the loss plus two from this tap; index 3 is therefore the cancel
    // that ends the new tap.
    ASSERT_TRUE(waitForEffects(4));
    EXPECT_EQ(reported[3], (Reported{Effect::cancel, false}));
}

}  // namespace
}  // namespace sorvin
