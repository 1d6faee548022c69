// test-libs: sorvin_pipeline sorvin_platform
#include "pipeline/FlowPillPanel.h"
#include "support/FakePillDesktop.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

using namespace sorvin;
using test::FakePillDesktop;
using test::VirtualClock;
using K = PillState::Kind;

namespace {

struct PanelFixture : ::testing::Test {
    VirtualClock clock;
    std::shared_ptr<FakePillDesktop> desktop = std::make_shared<FakePillDesktop>();
    FlowPillPanel panel{desktop};
};

}  // namespace

TEST(PillModel, LevelsAndStates)
{
    PillModel m;
    EXPECT_EQ(m.levels.get(), PillModel::zeroLevels());
    EXPECT_EQ(m.state.get(), PillState::recording());
    EXPECT_TRUE(m.expanded.get());
    EXPECT_EQ(m.languageCode.get(), QStringLiteral("EN"));
    int changes = 0;
    auto sub = m.levels.onChange([&](const auto &) { ++changes; });
    for (int i = 0; i < 22; ++i)
        m.pushLevel(0.5f);
    m.pushLevel(1.7f);  // stored unchanged, not clamped
    std::vector<float> expected(21, 0.5f);
    expected.push_back(1.7f);
    EXPECT_EQ(m.levels.get(), expected);
    EXPECT_EQ(changes, 23) << "one change per sample";

    EXPECT_NE(PillState::suggestionAccepted("x", true), PillState::suggestionAccepted("x", false));
    EXPECT_EQ(PillState::failed("a"), PillState::failed("a"));
    EXPECT_NE(PillState::learned("a"), PillState::learned("b"));
    for (auto k : {K::idle, K::learned, K::suggestion, K::suggestionAccepted, K::copyFallback, K::copied, K::refused})
        EXPECT_FALSE(PillState::of(k).isFixedSize());
    for (auto k : {K::failed, K::recording, K::transcribing, K::cleaning, K::secureInputBlocked, K::untranslated})
        EXPECT_TRUE(PillState::of(k).isFixedSize());
}

TEST_F(PanelFixture, FixedStatesAreCentredAboveTheBottomAndFittedStatesTakeTheirContent)
{
    // Visible area of y 25…900 (a top panel of 25): bottom at 900, so y = 900 - 28 - 54.
    panel.show(PillState::recording(), false);
    EXPECT_EQ(desktop->window->frame(), QRectF(570, 818, 300, 54));
    panel.update(PillState::learned("GitHub"));
    EXPECT_EQ(desktop->window->frame(), QRectF(720 - 90, 900 - 28 - 40, 180, 40));
    desktop->window->fitting = QSizeF(1, 40);  // nothing measurable: the default size
    panel.update(PillState::copied());
    EXPECT_EQ(desktop->window->frame().size(), QSizeF(220, 48));
}

TEST_F(PanelFixture, ScreenChoice)
{
    desktop->screenList = {{QRectF(0, 0, 1000, 800), QRectF(0, 0, 1000, 780)},
                           {QRectF(1000, 0, 1000, 800), QRectF(1000, 0, 1000, 780)}};
    desktop->main = 1;
    desktop->mouse = QPointF(1500, 300);
    desktop->focused = QRectF(900, 100, 1000, 500);  // mostly on screen 1, but touches screen 0 first
    EXPECT_EQ(panel.activeScreen(), 0);
    desktop->focused.reset();
    EXPECT_EQ(panel.activeScreen(), 1) << "under the mouse";
    desktop->mouse = QPointF(-50, -50);
    desktop->main = std::nullopt;
    EXPECT_EQ(panel.activeScreen(), 0) << "first screen as the last resort";
    desktop->screenList.clear();
    EXPECT_EQ(panel.activeScreen(), std::nullopt);
    panel.show(PillState::cleaning(), false);
    EXPECT_TRUE(desktop->window->isVisible()) << "still ordered front without a screen";
}

TEST_F(PanelFixture, HideFollowedQuicklyByShowKeepsTheNewShowing)
{
    panel.show(PillState::transcribing(), false);
    panel.hide();
    clock.advanceSeconds(0.1);
    panel.show(PillState::secureInputBlocked(), false);
    clock.advanceSeconds(0.2);  // the old fade ends
    EXPECT_TRUE(desktop->window->isVisible());
    EXPECT_EQ(panel.model().state.get(), PillState::secureInputBlocked());
    EXPECT_EQ(desktop->window->alpha(), 1);

    panel.hide();
    clock.advanceSeconds(0.15);
    EXPECT_FALSE(desktop->window->isVisible());
    EXPECT_EQ(panel.model().state.get(), PillState::idle());
    EXPECT_EQ(desktop->window->alpha(), 1) << "alpha back to 1 for the next showing";
}

TEST_F(PanelFixture, HideOfAHiddenPillIsImmediateAndUpdateDoesNotShow)
{
    panel.model().pushLevel(0.8f);
    panel.hide();
    EXPECT_EQ(panel.model().state.get(), PillState::idle());
    EXPECT_EQ(panel.model().levels.get(), PillModel::zeroLevels());
    panel.show(PillState::cleaning(), false);
    panel.hide();
    clock.advanceSeconds(1);
    panel.update(PillState::failed("Microphone unavailable"));
    EXPECT_FALSE(desktop->window->isVisible());
    EXPECT_EQ(panel.model().state.get(), PillState::failed("Microphone unavailable"));
}

TEST_F(PanelFixture, StartingPillGrowsInPlace)
{
    panel.showStarting();
    EXPECT_FALSE(panel.model().expanded.get());
    EXPECT_EQ(desktop->window->fades.back(), (std::pair<double, double>{1, 0.18}));
    clock.advanceSeconds(0.25);
    panel.model().pushLevel(0.3f);
    const QRectF frame = desktop->window->frame();
    const int generation = panel.showGeneration();
    panel.showRecording(false);
    EXPECT_TRUE(panel.model().expanded.get());
    EXPECT_EQ(desktop->window->frame(), frame);
    EXPECT_EQ(panel.model().levels.get().back(), 0.3f) << "levels kept";
    EXPECT_EQ(panel.showGeneration(), generation + 1);

    panel.show(PillState::cleaning(), false);
    panel.model().pushLevel(0.3f);
    panel.showRecording(true);  // not the starting form: a fresh show
    EXPECT_EQ(panel.model().levels.get(), PillModel::zeroLevels());
    EXPECT_TRUE(panel.model().handsFree.get());
}

TEST_F(PanelFixture, NoticesCloseAfterTheirTimes)
{
    panel.showLearned("GitHub");
    clock.advanceSeconds(3);
    panel.showLearned("GitHub +1");  // restarts the 4 s
    clock.advanceSeconds(3);
    EXPECT_TRUE(desktop->window->isVisible());
    clock.advanceSeconds(1.2);
    EXPECT_FALSE(desktop->window->isVisible());

    panel.showLearned("C#");
    clock.advanceSeconds(1);
    panel.update(PillState::copyFallback());  // replaced: the old period must not hide it
    clock.advanceSeconds(5);
    EXPECT_TRUE(desktop->window->isVisible());

    panel.showSuggestion("get hub", "GitHub");
    clock.advanceSeconds(7);
    panel.showSuggestionAccepted("GitHub", true);  // cancels the 8 s period
    clock.advanceSeconds(2);
    EXPECT_TRUE(desktop->window->isVisible());
    EXPECT_EQ(panel.model().state.get(), PillState::suggestionAccepted("GitHub", true));
    clock.advanceSeconds(0.7);
    EXPECT_FALSE(desktop->window->isVisible());
}

TEST_F(PanelFixture, SettleRemeasuresAfterContentChanges)
{
    panel.show(PillState::learned("x"), false);
    desktop->window->fitting = QSizeF(400, 44);
    clock.advanceSeconds(0.4);
    EXPECT_EQ(desktop->window->frame().size(), QSizeF(400, 44));
}
