#pragma once

// The application delegate over doubles of the whole desktop, launched as after onboarding (or,
// with `onboarded` false before SetUp, as on a first run).

#include "settings/SettingsView.h"
#include "shell/MenuBarMenu.h"
#include "support/AppDoubles.h"
#include "support/FakeKeyCodeMap.h"

#include <gtest/gtest.h>

namespace sorvin::test {

struct LaunchedApp : ::testing::Test, WithVirtualClock, AppDoubles {
    FakeKeyState keyState;
    ScriptedKeyTap keyTap;
    FakeGlobalShortcut shortcut;
    FakeKeyCodeMap keyCodes;
    std::unique_ptr<AppDelegate> delegate;
    bool onboarded = true;
    BackendFacts backends;  // the default: an X11 session's

    void SetUp() override
    {
        defaults.set(QStringLiteral("hasCompletedOnboarding"), onboarded);
        AppPlatform launched = platform({keyState, keyTap, shortcut, keyCodes});
        launched.backends = backends;
        delegate = std::make_unique<AppDelegate>(std::move(launched));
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
