// The dictation key and the fallback shortcut chosen in the Shortcuts sheet of the settings
// window, on a real X desktop: the application delegate runs on the real key tap, global
// shortcut and keymap, keys are typed through XTest, and what is recorded works at once.

#include "app/AppDelegate.h"
#include "e2e/DesktopRig.h"
#include "pipeline/DictationKeyMonitor.h"
#include "pipeline/FallbackShortcut.h"
#include "platform/DesktopSettings.h"
#include "platform/linux/x11/XcbGlobalShortcut.h"
#include "platform/linux/x11/XcbKeyCodeMap.h"
#include "platform/linux/x11/XcbKeyState.h"
#include "platform/linux/x11/XcbKeyTap.h"
#include "platform/linux/x11/XcbKeymap.h"
#include "settings/DictationKeyRecorder.h"
#include "settings/FallbackShortcutRecorder.h"
#include "settings/GeneralPane.h"
#include "settings/SettingsView.h"
#include "settings/ShortcutsSheet.h"
#include "support/AppDoubles.h"

#include <QApplication>
#include <QKeySequenceEdit>
#include <QPointer>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;
using Kind = DictationController::Phase::Kind;

namespace {

namespace sym {
constexpr unsigned controlL = 0xffe3, altL = 0xffe9, altR = 0xffea, escape = 0xff1b, k = 'k';
}

// Keys typed the way a keyboard would reach the X server.
class Keyboard {
public:
    Keyboard()
    {
        m_c = xcb_connect(nullptr, nullptr);
        m_keymap.load(m_c);
    }
    ~Keyboard() { xcb_disconnect(m_c); }
    xcb_connection_t *connection() const { return m_c; }
    void press(unsigned sym) { fake(XCB_KEY_PRESS, sym); }
    void release(unsigned sym) { fake(XCB_KEY_RELEASE, sym); }
    void tap(unsigned sym)
    {
        press(sym);
        release(sym);
    }

private:
    void fake(std::uint8_t type, unsigned sym)
    {
        const auto codes = m_keymap.keycodesTyping(sym);
        ASSERT_FALSE(codes.empty()) << "no key types keysym " << sym;
        xcb_test_fake_input(m_c, type, codes.front(), 0, XCB_NONE, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    }
    xcb_connection_t *m_c;
    XcbKeymap m_keymap;
};

// The frame the window manager gives a window, as it says itself (left, right, top, bottom);
// nothing until it has managed the window. Qt's own frame geometry can stay stale: worked out
// from the frame window while the manager still had it at 1 x 1, it is not worked out again.
std::optional<std::array<std::uint32_t, 4>> frameExtents(xcb_connection_t *c, xcb_window_t window)
{
    static constexpr char name[] = "_NET_FRAME_EXTENTS";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom{
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(sizeof name - 1), name), nullptr), &std::free};
    if (!atom)
        return std::nullopt;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply{
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr),
        &std::free};
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16)
        return std::nullopt;
    std::array<std::uint32_t, 4> extents{};
    std::memcpy(extents.data(), xcb_get_property_value(reply.get()), sizeof extents);
    return extents;
}

// Sorvin's object graph over the real X keyboard and doubles for everything else, launched as
// after onboarding with English dictation ready on the system engine.
struct ShortcutsOnDesktop : ::testing::Test, WithVirtualClock, AppDoubles {
    XcbKeyState keyState;
    XcbKeyTap keyTap;
    XcbGlobalShortcut shortcut;
    XcbKeyCodeMap keyCodes;
    std::unique_ptr<AppDelegate> delegate;
    Keyboard keyboard;

    void SetUp() override
    {
        defaults.set(QStringLiteral("hasCompletedOnboarding"), true);
        defaults.set(QStringLiteral("dictationLanguages"), QStringList{QStringLiteral("en")});
        defaults.set(QStringLiteral("cleanupLevel"), QStringLiteral("none"));
        recognizer.supported = recognizer.installed = {QStringLiteral("en-US")};
        AudioInputSource mic{QStringLiteral("sorvin_mic"), QStringLiteral("Microphone"), 1};
        audioInput.devices = {mic};
        audioInput.defaultDevice = mic;
        audioInput.formats[QString()] = AudioFormat{48000.0, 1};
        delegate = std::make_unique<AppDelegate>(platform({keyState, keyTap, shortcut, keyCodes}));
        delegate->applicationDidFinishLaunching();
        settle();
        ASSERT_TRUE(delegate->keyMonitor().isRunning()) << delegate->keyMonitor().lastStartError().toStdString();
    }
    void TearDown() override
    {
        delegate.reset();
        clock.runUntilIdle();
    }

    void settle() { clock.runUntilIdle(); }
    // Runs the event loop (X events) and the virtual clock until `done`.
    bool until(const std::function<bool()> &done)
    {
        return waitFor([&] {
            clock.runUntilIdle();
            return done();
        });
    }
    Kind phase() const { return delegate->controller().phase.get().kind; }
    bool handsFree() const { return delegate->controller().phase.get().handsFree; }

    // The settings window on General, its Shortcuts sheet open and in front; what did not
    // happen in `whyNot`. The sheet deletes itself once closed: keep it in a QPointer.
    QPointer<ShortcutsSheet> openSheet(std::string &whyNot)
    {
        delegate->openSettings(SettingsPane::general);
        auto *view = dynamic_cast<SettingsView *>(delegate->windows().window(QStringLiteral("settings")));
        if (!view || !until([&] { return QApplication::activeWindow() == view; })) {
            whyNot = "the settings window never came to the front";
            return nullptr;
        }
        auto *pane = dynamic_cast<GeneralPane *>(view->paneWidget());
        if (!pane) {
            whyNot = "the settings window does not show General";
            return nullptr;
        }
        pane->changeKeyButton()->click();
        QPointer<ShortcutsSheet> sheet = pane->shortcutsSheet();
        if (!sheet || !until([&] { return sheet && QApplication::activeWindow() == sheet; })) {
            whyNot = "the sheet never came to the front";
            return nullptr;
        }
        return sheet;
    }
    static bool closed(const QPointer<ShortcutsSheet> &sheet) { return !sheet || !sheet->isVisible(); }
};

}  // namespace

TEST_F(ShortcutsOnDesktop, AKeyRecordedInTheSheetBecomesTheDictationKeyOfTheRunningMonitor)
{
    ASSERT_EQ(delegate->keyMonitor().key(), DictationKey::rightControl);
    std::string whyNot;
    const QPointer<ShortcutsSheet> sheet = openSheet(whyNot);
    ASSERT_TRUE(sheet) << whyNot;
    EXPECT_TRUE(sheet->isModal()) << "the sheet holds the settings window";
    // The frame's extents come from the window manager a moment after the sheet is up.
    std::optional<std::array<std::uint32_t, 4>> extents;
    const auto window = xcb_window_t(sheet->winId());
    ASSERT_TRUE(until([&] { return (extents = frameExtents(keyboard.connection(), window)).has_value(); }))
        << "the window manager never framed the sheet";
    EXPECT_EQ(*extents, (std::array<std::uint32_t, 4>{0, 0, 0, 0}))
        << "no frame, title or close button of the window manager's";
    EXPECT_TRUE(delegate->windows().window(QStringLiteral("settings"))->geometry().contains(sheet->geometry().center()))
        << "the sheet lies over its window";

    sheet->keyRecorder()->control()->click();
    ASSERT_TRUE(delegate->keyMonitor().isSuspended());
    keyboard.press(sym::altR);
    ASSERT_TRUE(until([&] { return !sheet->keyRecorder()->isArmed(); })) << "the recorder never saw right Alt";
    keyboard.release(sym::altR);
    EXPECT_EQ(delegate->settings().dictationKey.get(), DictationKey::rightOption);
    EXPECT_EQ(delegate->keyMonitor().key(), DictationKey::rightOption);
    EXPECT_FALSE(delegate->keyMonitor().isSuspended());
    EXPECT_EQ(phase(), Kind::idle) << "picking the key started nothing";

    keyboard.tap(sym::escape);  // the recorder is disarmed: Escape closes the sheet
    ASSERT_TRUE(until([&] { return closed(sheet); }));

    keyboard.press(sym::altR);
    EXPECT_TRUE(until([&] { return phase() == Kind::recording; })) << "holding the new key starts a dictation";
    keyboard.release(sym::altR);
    EXPECT_TRUE(until([&] { return phase() == Kind::idle; })) << "a quick tap cancels it";
}

TEST_F(ShortcutsOnDesktop, ARecordedFallbackShortcutTogglesHandsFreeDictation)
{
    std::string whyNot;
    const QPointer<ShortcutsSheet> sheet = openSheet(whyNot);
    ASSERT_TRUE(sheet) << whyNot;
    const QPointer<QKeySequenceEdit> editor = sheet->fallbackRecorder()->editor();
    editor->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(until([&] { return editor->hasFocus(); }));
    ASSERT_TRUE(delegate->keyMonitor().isSuspended());

    keyboard.press(sym::controlL);
    keyboard.press(sym::altL);
    keyboard.tap(sym::k);
    keyboard.release(sym::altL);
    keyboard.release(sym::controlL);
    const KeyCombination ctrlAltK{Qt::Key_K, Qt::ControlModifier | Qt::AltModifier};
    ASSERT_TRUE(until([&] { return delegate->fallbackShortcut().combination() == ctrlAltK; }))
        << "the editor never took Ctrl+Alt+K";
    EXPECT_EQ(phase(), Kind::idle) << "typed into the editor, the shortcut toggled nothing";

    keyboard.tap(sym::escape);  // leaves the editor
    keyboard.tap(sym::escape);  // closes the sheet
    ASSERT_TRUE(until([&] { return closed(sheet); }));
    ASSERT_FALSE(delegate->keyMonitor().isSuspended());

    keyboard.press(sym::controlL);
    keyboard.press(sym::altL);
    keyboard.tap(sym::k);
    keyboard.release(sym::altL);
    keyboard.release(sym::controlL);
    ASSERT_TRUE(until([&] { return phase() == Kind::recording; })) << "the shortcut did not start dictation";
    EXPECT_TRUE(handsFree());

    keyboard.press(sym::controlL);
    keyboard.press(sym::altL);
    keyboard.tap(sym::k);
    keyboard.release(sym::altL);
    keyboard.release(sym::controlL);
    EXPECT_TRUE(until([&] { return phase() != Kind::recording; })) << "pressed again, it ends the dictation";
}
