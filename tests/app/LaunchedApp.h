#pragma once

// The application delegate over doubles of the whole desktop, launched as after onboarding (or,
// with `onboarded` false before SetUp, as on a first run).

#include "app/AppDelegate.h"
#include "platform/DesktopSettings.h"
#include "settings/SettingsView.h"
#include "shell/MenuBarMenu.h"
#include "speech/KBWhisperTestDoubles.h"
#include "support/DictationRig.h"
#include "support/FakeAccessibilitySwitch.h"
#include "support/FakeAppCatalogue.h"
#include "support/FakeKeyCodeMap.h"
#include "support/FakeLocaleServices.h"
#include "support/FakeLoginItem.h"

#include <gtest/gtest.h>

namespace sorvin::test {

struct NoDesktopPanel final : DesktopSettings {
    Status openAccessibilitySettings() override { return Error::make(QStringLiteral("no panel")); }
};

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
    FakeAccessibilitySwitch accessibilitySwitch;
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
            store.path(), apps, locale, loginItem, keyCodes, accessibilitySwitch});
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

}  // namespace sorvin::test
