// test-libs: sorvin_app sorvin_all
// A first run through the application delegate: the first-run window opens instead of the key
// monitor, becoming active starts nothing, the window's first permission poll starts watching
// the key (so a dictation can be tried in the window), and finishing closes it for good.

#include "app/LaunchedApp.h"
#include "onboarding/NavigationBar.h"
#include "onboarding/OnboardingView.h"
#include "pipeline/DictationKeyMonitor.h"
#include "shell/Styles.h"
#include "shell/WindowManager.h"

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;

namespace {

struct FirstRun : LaunchedApp {
    FirstRun()
    {
        onboarded = false;
        recognizer.installed = {QStringLiteral("en-US")};
        defaults.set(QStringLiteral("dictationLanguages"), QStringList{QStringLiteral("en")});
    }
    void relaunch(bool asOnboarded)
    {
        delegate.reset();
        onboarded = asOnboarded;
        SetUp();
    }
    OnboardingView *onboardingWindow()
    {
        return dynamic_cast<OnboardingView *>(delegate->windows().window(QStringLiteral("onboarding")));
    }
};

}  // namespace

TEST_F(FirstRun, TheFlowStartsWatchingTheKeyAndFinishingItClosesTheWindow)
{
    OnboardingView *view = onboardingWindow();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Welcome to Sorvin"));
    EXPECT_EQ(view->size(), QSize(560, 580));
    EXPECT_FALSE(delegate->keyMonitor().isRunning());
    delegate->applicationDidBecomeActive();  // the window came to the front
    clock.runUntilIdle();
    EXPECT_FALSE(delegate->keyMonitor().isRunning()) << "only the flow starts watching the key";
    EXPECT_FALSE(delegate->hasHealthTimer());
    EXPECT_EQ(keyTap.startCount(), 0);

    clock.advanceSeconds(1.0);
    EXPECT_TRUE(delegate->keyMonitor().isRunning()) << "the first poll of the flow";
    EXPECT_TRUE(delegate->hasHealthTimer());

    // The key works while the flow is shown: a hold starts a recording.
    keyTap.press(ModifierKey::rightControl, 10.0);
    clock.runUntilIdle();
    EXPECT_TRUE(delegate->controller().phase.get().is(DictationController::Phase::Kind::recording));
    keyTap.release(ModifierKey::rightControl, 10.05);  // a tap: nothing to paste
    clock.advanceSeconds(2);

    // Closed with its close button and opened again (the menu's Setup Guide…): the same
    // window, on the same page.
    view->advance();
    view->advance();
    view->close();
    delegate->openOnboarding();
    EXPECT_EQ(onboardingWindow(), view);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->flow().step(), OnboardingStep::accessibility);
    EXPECT_FALSE(delegate->settings().hasCompletedOnboarding.get());

    for (int i = 0; i < 10; ++i)
        view->advance();
    view->navigationBar()->forwardButton()->click();
    clock.runUntilIdle();
    EXPECT_TRUE(delegate->settings().hasCompletedOnboarding.get());
    EXPECT_FALSE(delegate->windows().contains(QStringLiteral("onboarding")));
    EXPECT_TRUE(delegate->keyMonitor().isRunning());
    EXPECT_FALSE(delegate->controller().accessibilityNotice.get().has_value());
}

TEST_F(FirstRun, WithoutTheAccessibilityBusTheFlowStillWatchesTheKey)
{
    accessibility.trusted = false;
    relaunch(false);
    clock.advanceSeconds(1.0);
    EXPECT_TRUE(delegate->keyMonitor().isRunning());
    EXPECT_FALSE(delegate->isRetrying());
    EXPECT_FALSE(delegate->controller().accessibilityNotice.get().has_value());
}

TEST_F(FirstRun, ALaterLaunchGoesStraightToTheKey)
{
    relaunch(true);
    EXPECT_FALSE(delegate->windows().contains(QStringLiteral("onboarding")));
    EXPECT_TRUE(delegate->keyMonitor().isRunning());
}
