// test-libs: sorvin_app sorvin_all
#include "app/AppDelegate.h"
#include "platform/DesktopSettings.h"
#include "settings/SettingsView.h"
#include "shell/MenuBarMenu.h"
#include "shell/Theme.h"
#include "support/DictationRig.h"
#include "support/FakeAppCatalogue.h"
#include "support/FakeKeyCodeMap.h"
#include "support/FakeLocaleServices.h"
#include "support/FakeLoginItem.h"
#include "speech/KBWhisperTestDoubles.h"

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;

namespace {

struct NoDesktopPanel final : DesktopSettings {
    Status openAccessibilitySettings() override { return Error::make(QStringLiteral("no panel")); }
};

// The application delegate over doubles of the whole desktop, launched as after onboarding.
struct LaunchedApp : ::testing::Test {
    VirtualClock clock;
    QTemporaryDir store;
    MemoryUserDefaults defaults;
    FakeAccessibility accessibility;
    FakeWorkspace workspace;
    FakePasteboard pasteboard;
    FakeKeySynthesizer keys;
    FakeOutputAudio output;
    ScriptedLanguageModel systemModel;
    FakeSoundPlayer sounds;
    FakeMicrophoneAccess microphone;
    FakeKeyState keyState;
    ScriptedKeyTap keyTap;
    FakeGlobalShortcut shortcut;
    FakeAudioInput audioInput;
    FakeSpeechRecognizer recognizer;
    ScriptedLanguages languages;
    KnowsEveryWord spelling;
    NoDesktopPanel desktopSettings;
    ScriptedParakeetPackage parakeet;
    ScriptedWhisperRuntime whisper;
    ScriptedLocalModelRuntime localModel;
    FakeAppCatalogue apps;
    FakeLocaleServices locale;
    FakeLoginItem loginItem;
    FakeKeyCodeMap keyCodes;
    std::unique_ptr<AppDelegate> delegate;
    bool onboarded = true;

    void SetUp() override
    {
        defaults.set(QStringLiteral("hasCompletedOnboarding"), onboarded);
        delegate = std::make_unique<AppDelegate>(AppPlatform{
            defaults, accessibility, workspace, pasteboard, keys, output, systemModel, sounds, microphone, keyState,
            keyTap, shortcut, audioInput, recognizer, languages, spelling, desktopSettings,
            std::make_shared<FakePillDesktop>(), parakeet, whisper, localModel, nullptr, QStringLiteral("se.quentor.sorvin"),
            store.path(), apps, locale, loginItem, keyCodes});
        delegate->applicationDidFinishLaunching();
        clock.runUntilIdle();
    }
    void TearDown() override
    {
        delegate.reset();
        clock.runUntilIdle();
    }

    SettingsView *window() { return dynamic_cast<SettingsView *>(delegate->windows().window(QStringLiteral("settings"))); }
    void choose(MenuEntry::Action action)
    {
        MenuEntry entry;
        entry.action = action;
        delegate->menuBar()->perform(entry);
    }
};

struct FirstRunApp : LaunchedApp {
    FirstRunApp() { onboarded = false; }
};

}  // namespace

TEST_F(LaunchedApp, TheMenuOpensTheSettingsWindowOnTheNamedPane)
{
    choose(MenuEntry::Action::openSettings);
    SettingsView *view = window();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->shownPane(), SettingsPane::general) << "every launch starts on General";
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Sorvin Settings"));
    EXPECT_EQ(view->size(), QSize(920, 600));
    EXPECT_EQ(view->palette().color(QPalette::Window), Theme::paper);

    choose(MenuEntry::Action::openHistory);
    EXPECT_EQ(window(), view) << "one window, brought forward";
    EXPECT_EQ(view->shownPane(), SettingsPane::history);
    choose(MenuEntry::Action::openSettings);
    EXPECT_EQ(view->shownPane(), SettingsPane::history) << "Settings… keeps the pane shown last";

    view->close();
    choose(MenuEntry::Action::openLanguageSettings);  // a notice that names the Languages pane
    EXPECT_EQ(window(), view);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->shownPane(), SettingsPane::languages);
}

// The offscreen desktop has no tray host, as plain GNOME has none.
TEST_F(LaunchedApp, AStartThatTookOverShowsTheSettingsWhereNoTrayShowsTheMenu)
{
    ASSERT_FALSE(delegate->menuBar()->isShownInTray());
    EXPECT_EQ(window(), nullptr) << "a launch alone opens no window";
    delegate->applicationReopened();
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(window()->isVisible());
}

TEST_F(FirstRunApp, AStartThatTookOverBeforeTheFirstRunIsDoneShowsOnlyTheFirstRunWindow)
{
    delegate->applicationReopened();
    EXPECT_EQ(window(), nullptr);
    EXPECT_TRUE(delegate->windows().contains(QStringLiteral("onboarding")));
}
