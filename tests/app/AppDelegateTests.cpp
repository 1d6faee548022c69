// test-libs: sorvin_app sorvin_all
#include "app/LaunchedApp.h"
#include "support/LogCapture.h"
#include "pipeline/DictationKeyMonitor.h"
#include "pipeline/FallbackShortcut.h"

using namespace sorvin;
using namespace sorvin::test;
using Phase = DictationController::Phase;

namespace {

const QString kRevoked = QStringLiteral("Dictation is off — Accessibility permission was revoked");

// Launched while the key tap cannot start: the X server has no input extension.
struct AppWithoutKeyTap : LaunchedApp {
    AppWithoutKeyTap()
    {
        keyTap.failStart = Error::make(
            QStringLiteral("The X server has no XInput extension, so the dictation key cannot be watched."));
    }
};
const QString kNoXInput =
    QStringLiteral("Dictation is off — the X server has no XInput extension, so the dictation key cannot be watched.");

// A launch that can dictate English on the system engine.
struct DictatingApp : LaunchedApp {
    DictatingApp()
    {
        recognizer.supported = recognizer.installed = {QStringLiteral("en-US")};
        defaults.set(QStringLiteral("dictationLanguages"), QStringList{QStringLiteral("en")});
    }

    // A key as the user presses it: on the tap and in the keyboard state.
    void press(ModifierKey key = ModifierKey::rightControl)
    {
        keyState.down.insert(key);
        keyTap.press(key, t += 0.05);
        clock.runUntilIdle();
    }
    void release(ModifierKey key = ModifierKey::rightControl)
    {
        keyState.down.erase(key);
        keyTap.release(key, t += 0.05);
        clock.runUntilIdle();
    }
    bool recording() { return delegate->controller().phase.get().is(Phase::Kind::recording); }

    double t = 100;
};

}  // namespace

TEST_F(AppWithoutKeyTap, TheMonitorIsRetriedEveryTwoSecondsUntilTheTapStarts)
{
    DictationController &controller = delegate->controller();
    EXPECT_EQ(controller.accessibilityNotice.get(), kNoXInput) << "the tap's reason, not a permission";
    EXPECT_TRUE(delegate->isRetrying());
    const int startsAtLaunch = keyTap.startCount();
    clock.advanceSeconds(1.9);
    EXPECT_EQ(keyTap.startCount(), startsAtLaunch);
    clock.advanceSeconds(0.1);
    EXPECT_EQ(keyTap.startCount(), startsAtLaunch + 1);

    keyTap.failStart.reset();
    clock.advanceSeconds(2.0);
    EXPECT_TRUE(delegate->keyMonitor().isRunning());
    EXPECT_EQ(controller.accessibilityNotice.get(), std::nullopt);
    EXPECT_FALSE(delegate->isRetrying());
    const int startsWhenRecovered = keyTap.startCount();
    clock.advanceSeconds(20);
    EXPECT_EQ(keyTap.startCount(), startsWhenRecovered) << "no retries once it runs";

    // Gone with its timers running: nothing of it runs later.
    keyTap.failStart = Error::make(QStringLiteral("no XInput2"));
    delegate->startMonitoring();
    delegate.reset();
    clock.advanceSeconds(90);
}

// A tap that gives no reason is no permission matter either: the notice names the way in that
// failed, the desktop's portal where the key goes through it.
TEST(AppWithoutAReason, ATapFailingWithoutAReasonSaysWhichWayInFailed)
{
    struct Case {
        const char *name;
        BackendFacts backends;
        QString notice;
    };
    const Case cases[] = {
        {"GlobalShortcuts portal",
         {.keyGuideWay = KeyGuide::Way::desktopShortcut, .desktop = QStringLiteral("GNOME"), .keyThroughPortal = true},
         QStringLiteral("Dictation is off — the desktop's portal could not set up the dictation key.")},
        {"X11 session", {}, QStringLiteral("Dictation is off — the dictation key could not be set up.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        struct Launch : LaunchedApp {
            void TestBody() override {}
        } app;
        app.backends = c.backends;
        app.keyTap.failStart = Error::make(QString(), QStringLiteral("portal-refused"));
        app.SetUp();
        EXPECT_EQ(app.delegate->controller().accessibilityNotice.get(), c.notice);
        EXPECT_TRUE(app.delegate->isRetrying());
        app.TearDown();
    }
}

// "Test the key" in a Wayland session: where only the desktop's way reaches Wayland windows, the
// key heard by Sorvin's own X window does not pass it.
TEST(TheKeyTest, PassesOnlyThroughTheWayTheDesktopHas)
{
    using Type = KeyTapEvent::Type;
    using Way = KeyGuide::Way;
    struct Case {
        const char *name;
        Way way;
        const char *desktop;
        bool keyPasses;
    };
    const Case cases[] = {
        {"KDE hearing modifiers", Way::kdeLegacyX11Key, "KDE", true},
        {"KDE's shortcut", Way::desktopShortcut, "KDE", false},
        {"sway's bindings", Way::compositorBindings, "sway", false},
        {"GNOME 43's custom shortcut", Way::gnomeCustomShortcut, "GNOME", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        struct Launch : LaunchedApp {
            void TestBody() override {}
        } app;
        app.backends = {.keyGuideWay = c.way, .desktop = QString::fromLatin1(c.desktop), .keyThroughPortal = c.way == Way::desktopShortcut};
        app.SetUp();
        const KeyGuideServices *guide = app.delegate->keyGuide();
        ASSERT_NE(guide, nullptr);
        int heard = 0;
        guide->waitForPress([&] { ++heard; });
        app.keyTap.press(ModifierKey::rightControl, 1.0);
        app.keyTap.release(ModifierKey::rightControl, 1.2);
        app.clock.runUntilIdle();
        EXPECT_EQ(heard, c.keyPasses ? 1 : 0);
        EXPECT_FALSE(app.delegate->controller().phase.get().is(Phase::Kind::recording));
        app.keyTap.trigger(c.way == Way::gnomeCustomShortcut ? Type::triggerToggle : Type::triggerDown, 2.0);
        app.clock.runUntilIdle();
        EXPECT_EQ(heard, 1) << "the desktop's way passes it";
        guide->stopWaiting();
        app.TearDown();
    }
}

// A first run watches the key from its window's first permission poll, a second after the window
// shows: a test begun before that hears the desktop's shortcut all the same, and dictates nothing.
TEST(TheKeyTest, BegunBeforeTheFirstRunWatchesTheKeyHearsTheShortcut)
{
    struct Launch : LaunchedApp {
        void TestBody() override {}
    } app;
    app.backends = {.keyGuideWay = KeyGuide::Way::gnomeCustomShortcut, .desktop = QStringLiteral("GNOME")};
    app.onboarded = false;
    app.SetUp();
    ASSERT_FALSE(app.delegate->keyMonitor().isRunning()) << "the first run watched the key before its first poll";
    int heard = 0;
    app.delegate->keyGuide()->waitForPress([&] { ++heard; });
    app.keyTap.trigger(KeyTapEvent::Type::triggerToggle, 0.5);
    app.clock.runUntilIdle();
    EXPECT_EQ(heard, 1);
    EXPECT_FALSE(app.delegate->controller().phase.get().is(Phase::Kind::recording));
    app.TearDown();
}

TEST_F(LaunchedApp, TheHealthCheckEveryThirtySecondsNoticesALostTapAndBringsItBack)
{
    LogCapture logs;
    DictationController &controller = delegate->controller();
    ASSERT_TRUE(delegate->keyMonitor().isRunning());
    ASSERT_TRUE(delegate->hasHealthTimer());
    // Checks that find nothing changed say nothing after the first.
    clock.advanceSeconds(300);
    EXPECT_EQ(logs.messages(QStringLiteral("monitor-health")), QStringList{QStringLiteral("health check: running=true trusted=true")});
    clock.advanceSeconds(5);  // somewhere between two checks, the X connection goes
    keyTap.disconnect();
    keyTap.failStart = Error::make(QStringLiteral("X server gone"));
    clock.advanceSeconds(24.9);
    EXPECT_EQ(controller.accessibilityNotice.get(), std::nullopt) << "checked before its time";
    clock.advanceSeconds(0.1);
    EXPECT_EQ(controller.accessibilityNotice.get(), QStringLiteral("Dictation is off — X server gone"));
    EXPECT_TRUE(delegate->isRetrying());

    keyTap.failStart.reset();
    clock.advanceSeconds(2.0);
    EXPECT_TRUE(delegate->keyMonitor().isRunning());
    EXPECT_EQ(controller.accessibilityNotice.get(), std::nullopt);

    // The accessibility bus going away takes nothing from the key: it needs no permission.
    accessibility.trusted = false;
    clock.advanceSeconds(30);
    EXPECT_EQ(controller.accessibilityNotice.get(), std::nullopt);
    EXPECT_TRUE(delegate->keyMonitor().isRunning());

    // A tap that fails while the bus is gone says the tap's own reason.
    keyTap.disconnect();
    keyTap.failStart = Error::make(QStringLiteral("XInput 2.0 is needed"));
    clock.advanceSeconds(30);
    EXPECT_EQ(controller.accessibilityNotice.get(), QStringLiteral("Dictation is off — XInput 2.0 is needed"));
    const QStringList said = logs.messages(QStringLiteral("monitor-health"));
    // Once at the first check, once when the accessibility bus went: nothing for the checks between.
    EXPECT_EQ(said.filter(QStringLiteral("health check:")),
              (QStringList{QStringLiteral("health check: running=true trusted=true"), QStringLiteral("health check: running=true trusted=false")}));
}

TEST_F(DictatingApp, ThePillsStopButtonEndsHandsFreeSoTheNextHoldStartsAFreshDictation)
{
    DictationController &controller = delegate->controller();
    press();
    release();
    press();
    release();
    ASSERT_EQ(controller.phase.get(), Phase::recording(true));
    controller.pill().model().onStop();
    EXPECT_FALSE(recording());
    clock.advanceSeconds(5);
    ASSERT_EQ(controller.phase.get(), Phase::idle());

    press();
    EXPECT_EQ(controller.phase.get(), Phase::recording(false)) << "the press was taken as the end of hands-free";
    clock.advanceSeconds(1.0);
    release();
    EXPECT_FALSE(recording());
}

TEST_F(DictatingApp, TheKeySettingsReachTheMonitor)
{
    AppSettings &settings = delegate->settings();
    settings.shortcutCaptureActive = true;  // the shortcut recorder listens
    press();
    EXPECT_FALSE(recording()) << "a key pressed for the recorder started a dictation";
    release();
    settings.shortcutCaptureActive = false;

    settings.dictationKey = DictationKey::rightOption;
    press();
    EXPECT_FALSE(recording()) << "the old key still dictates";
    release();
    press(ModifierKey::rightAlt);
    EXPECT_TRUE(recording());
    clock.advanceSeconds(1.0);
    release(ModifierKey::rightAlt);
    EXPECT_FALSE(recording());
}

// The desktop's shortcut standing for the key (a portal's Activated, a binding's `down`) never
// shows in the keyboard state: a hold through it still gets the pill, the sound and the muting a
// hold of the key gets, and a tap through it gets none.
TEST_F(DictatingApp, AHoldThroughTheDesktopsShortcutGetsTheStartFeedbackOfTheKey)
{
    using Type = KeyTapEvent::Type;
    DictationController &controller = delegate->controller();
    keyTap.trigger(Type::triggerDown, t += 0.05);
    clock.advanceSeconds(0.3);
    ASSERT_EQ(controller.phase.get(), Phase::recording(false));
    EXPECT_EQ(sounds.names(), QStringList{QStringLiteral("Pop")});
    EXPECT_TRUE(controller.pill().model().expanded.get()) << "the recording pill, not the starting one";
    EXPECT_TRUE(output.devices[1].muted);
    clock.advanceSeconds(1.0);
    keyTap.trigger(Type::triggerUp, t += 1.3);
    clock.runUntilIdle();
    EXPECT_FALSE(recording());
    EXPECT_FALSE(output.devices[1].muted);
    clock.advanceSeconds(10);

    sounds.played.clear();
    keyTap.trigger(Type::triggerDown, t += 5);
    clock.advanceSeconds(0.1);
    keyTap.trigger(Type::triggerUp, t += 0.1);
    clock.advanceSeconds(1.0);
    EXPECT_FALSE(recording());
    EXPECT_TRUE(sounds.played.empty()) << "a tap through the shortcut cancels without a sound";
}

// The fallback combination toggles hands-free where Sorvin grabs its keys. Where the desktop's
// shortcut is the key, that combination is what the desktop was asked to bind for it, and one
// press of it (over an X window, or before the desktop has bound it, Sorvin's grab hears it as
// well) is a hold that its release ends, never a hands-free dictation left recording.
TEST(TheFallbackShortcut, TogglesHandsFreeOnlyWhereTheDesktopDoesNotTakeItsKeys)
{
    using Type = KeyTapEvent::Type;
    using Way = KeyGuide::Way;
    struct Case {
        const char *name;
        Way way;
        bool grabbed;
    };
    const Case cases[] = {
        {"X11 session", Way::x11Key, true},
        {"KDE hearing modifiers", Way::kdeLegacyX11Key, true},
        {"sway's bindings", Way::compositorBindings, true},
        {"KDE's shortcut", Way::desktopShortcut, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        struct Launch : DictatingApp {
            void TestBody() override {}
        } app;
        app.defaults.set(QStringLiteral("toggleDictationShortcut"), QStringLiteral("Ctrl+Alt+D"));
        AudioInputSource mic;
        mic.uid = QStringLiteral("mic");
        mic.inputChannels = 1;
        app.audioInput.devices = {mic};
        app.audioInput.defaultDevice = mic;
        app.audioInput.formats[QString()] = AudioFormat{16000.0, 1};
        app.backends = {.keyGuideWay = c.way, .desktop = QStringLiteral("KDE"), .keyThroughPortal = c.way == Way::desktopShortcut};
        app.SetUp();
        const auto handsFree = [&] { return app.delegate->controller().phase.get() == Phase::recording(true); };
        // The press, as each way that holds the combination hears it.
        EXPECT_EQ(app.shortcut.press(), c.grabbed);
        if (!c.grabbed)
            app.keyTap.trigger(Type::triggerDown, 1.0);
        app.clock.advanceSeconds(1.5);
        EXPECT_TRUE(app.recording());
        EXPECT_EQ(handsFree(), c.grabbed);
        if (!c.grabbed)
            app.keyTap.trigger(Type::triggerUp, 2.5);
        app.clock.runUntilIdle();
        EXPECT_EQ(app.recording(), c.grabbed) << "a hold goes on recording after its release";
        EXPECT_EQ(app.delegate->fallbackShortcut().combination(), KeyCombination::fromText(QStringLiteral("Ctrl+Alt+D")))
            << "the combination stays assigned";
        app.TearDown();
    }
}

namespace {

// Two languages' system models installed and one microphone plugged in.
struct AppWithChoices : DictatingApp {
    AppWithChoices()
    {
        recognizer.supported = recognizer.installed = {QStringLiteral("en-US"), QStringLiteral("sv-SE")};
        usb.uid = QStringLiteral("alsa_input.usb-headset");
        usb.name = QStringLiteral("Headset");
        usb.inputChannels = 1;
        audioInput.devices = {usb};
        audioInput.defaultDevice = usb;
    }
    AudioInputSource usb;
};

}  // namespace

// What the menu's choices write: a microphone its id, System Default no value at all (the
// system's default is followed, whichever device it is), a language its id.
TEST_F(AppWithChoices, TheMenusChoicesWriteWhatTheyName)
{

    const auto submenu = [&](const QString &title) {
        for (const MenuEntry &e : MenuBarMenu::build(delegate->menuBar()->currentInputs()))
            if (e.title == title)
                return e.submenu;
        ADD_FAILURE() << "no " << title.toStdString() << " menu";
        return std::vector<MenuEntry>{};
    };
    const auto item = [&](const QString &menu, const QString &title) {
        for (const MenuEntry &e : submenu(menu))
            if (e.title == title)
                return e;
        ADD_FAILURE() << "no " << title.toStdString() << " in " << menu.toStdString();
        return MenuEntry{};
    };

    delegate->menuBar()->perform(item(QStringLiteral("Microphone"), QStringLiteral("Headset")));
    EXPECT_EQ(defaults.string(QStringLiteral("preferredInputUID")), usb.uid);
    delegate->menuBar()->perform(item(QStringLiteral("Microphone"), QStringLiteral("System Default (Headset)")));
    EXPECT_FALSE(defaults.object(QStringLiteral("preferredInputUID")).has_value()) << "no value is written";
    EXPECT_TRUE(item(QStringLiteral("Microphone"), QStringLiteral("System Default (Headset)")).checked);

    std::optional<MenuEntry> swedish;
    for (const MenuEntry &e : submenu(QStringLiteral("Language")))
        if (e.represented == QStringLiteral("sv-SE"))
            swedish = e;
    ASSERT_TRUE(swedish);
    EXPECT_NE(defaults.string(QStringLiteral("activeLocaleIdentifier")), QStringLiteral("sv-SE"));
    delegate->menuBar()->perform(*swedish);
    EXPECT_EQ(defaults.string(QStringLiteral("activeLocaleIdentifier")), QStringLiteral("sv-SE"));
}
