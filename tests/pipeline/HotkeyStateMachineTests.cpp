#include "pipeline/HotkeyStateMachine.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace sorvin {
namespace {

using Effect = HotkeyStateMachine::Effect;
using State = HotkeyStateMachine::State;

struct Step {
    enum Op { down, up, other } op;
    double t;
    Effect effect;
    State state;
    std::optional<double> lastTapUp;
};

struct Sequence {
    std::string name;
    std::vector<Step> steps;
    bool doubleTapEnabled = true;
    State start = State::idle();
};

void PrintTo(const Sequence &seq, std::ostream *os) { *os << seq.name; }

class HotkeySequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(HotkeySequence, EachStepGivesItsEffectAndState)
{
    const Sequence &seq = GetParam();
    HotkeyStateMachine m;
    m.doubleTapEnabled = seq.doubleTapEnabled;
    m.state = seq.start;
    for (std::size_t i = 0; i < seq.steps.size(); ++i) {
        const Step &s = seq.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        const Effect e = s.op == Step::down ? m.keyDown(s.t) : s.op == Step::up ? m.keyUp(s.t) : m.otherKeyDown();
        EXPECT_EQ(e, s.effect);
        EXPECT_EQ(m.state, s.state);
        EXPECT_EQ(m.lastTapUp, s.lastTapUp);
    }
}

const auto none = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Gestures, HotkeySequence,
    ::testing::Values(
        Sequence{"DoubleTapWithGapBelowWindowGoesHandsFreeAndNextPressCommits",
                 {{Step::down, 10.00, Effect::beginCapture, State::holding(10.00), none},
                  {Step::up, 10.24, Effect::cancel, State::idle(), 10.24},
                  {Step::down, 10.60, Effect::beginCapture, State::holding(10.60), 10.24},
                  {Step::up, 10.70, Effect::none, State::handsFree(), none},
                  {Step::other, 0, Effect::none, State::handsFree(), none},
                  {Step::up, 10.80, Effect::none, State::handsFree(), none},
                  {Step::down, 12.00, Effect::commit, State::handsFreeStopping(), none},
                  {Step::down, 12.05, Effect::none, State::handsFreeStopping(), none},
                  {Step::other, 0, Effect::none, State::handsFreeStopping(), none},
                  {Step::up, 12.10, Effect::none, State::idle(), none}}},
        Sequence{"GapAboveWindowCancelsButStartsANewDoubleTap",
                 {{Step::down, 10.00, Effect::beginCapture, State::holding(10.00), none},
                  {Step::up, 10.24, Effect::cancel, State::idle(), 10.24},
                  {Step::down, 10.75, Effect::beginCapture, State::holding(10.75), 10.24},
                  {Step::up, 10.85, Effect::cancel, State::idle(), 10.85},
                  {Step::down, 11.00, Effect::beginCapture, State::holding(11.00), 10.85},
                  {Step::up, 11.10, Effect::none, State::handsFree(), none}}},
        Sequence{"GapOfExactlyTheWindowIsNoDoubleTap",
                 {{Step::down, 5.00, Effect::beginCapture, State::holding(5.00), none},
                  {Step::up, 5.10, Effect::cancel, State::idle(), 5.10},
                  {Step::down, 5.50, Effect::beginCapture, State::holding(5.50), 5.10},
                  {Step::up, 5.60, Effect::cancel, State::idle(), 5.60}}},
        Sequence{"HoldOfExactlyTheThresholdCommits",
                 {{Step::down, 0.00, Effect::beginCapture, State::holding(0.00), none},
                  {Step::up, 0.25, Effect::commit, State::idle(), none}}},
        // 10.373 - 9.973 is a rounding step below 0.4 in binary; the gap is still 400 ms.
        Sequence{"GapOfExactlyTheWindowInMillisecondsIsNoDoubleTap",
                 {{Step::down, 9.900, Effect::beginCapture, State::holding(9.900), none},
                  {Step::up, 9.973, Effect::cancel, State::idle(), 9.973},
                  {Step::down, 10.373, Effect::beginCapture, State::holding(10.373), 9.973},
                  {Step::up, 10.400, Effect::cancel, State::idle(), 10.400}}},
        Sequence{"HoldBetweenTapsClearsTheLastTap",
                 {{Step::down, 1.00, Effect::beginCapture, State::holding(1.00), none},
                  {Step::up, 1.10, Effect::cancel, State::idle(), 1.10},
                  {Step::down, 1.20, Effect::beginCapture, State::holding(1.20), 1.10},
                  {Step::up, 2.00, Effect::commit, State::idle(), none},
                  {Step::down, 2.10, Effect::beginCapture, State::holding(2.10), none},
                  {Step::up, 2.20, Effect::cancel, State::idle(), 2.20}}},
        Sequence{"OtherKeyDuringHoldSuppressesTheRestOfIt",
                 {{Step::down, 3.00, Effect::beginCapture, State::holding(3.00), none},
                  {Step::other, 0, Effect::cancel, State::suppressed(), none},
                  {Step::other, 0, Effect::none, State::suppressed(), none},
                  {Step::down, 3.50, Effect::none, State::suppressed(), none},
                  {Step::up, 4.00, Effect::none, State::idle(), none},
                  {Step::other, 0, Effect::none, State::idle(), none},
                  {Step::up, 4.10, Effect::none, State::idle(), none}}},
        Sequence{"WithoutDoubleTapQuickTapsOnlyCancel",
                 {{Step::down, 1.00, Effect::beginCapture, State::holding(1.00), none},
                  {Step::up, 1.05, Effect::cancel, State::idle(), none},
                  {Step::down, 1.10, Effect::beginCapture, State::holding(1.10), none},
                  {Step::up, 1.15, Effect::cancel, State::idle(), none}},
                 false},
        Sequence{"RepeatedPressWhileHoldingKeepsThePressTime",
                 {{Step::down, 1.00, Effect::beginCapture, State::holding(1.00), none},
                  {Step::down, 1.20, Effect::none, State::holding(1.00), none},
                  {Step::up, 1.30, Effect::commit, State::idle(), none}}}),
    [](const auto &info) { return info.param.name; });

TEST(HotkeyState, HoldingStatesAreEqualOnlyWithTheSamePressTime)
{
    EXPECT_EQ(State::holding(1.0), State::holding(1.0));
    EXPECT_NE(State::holding(1.0), State::holding(2.0));
    EXPECT_NE(State::holding(1.0), State::idle());
}

}  // namespace
}  // namespace sorvin
