#include "pipeline/HotkeyStateMachine.h"

namespace sorvin {

namespace {

using Kind = HotkeyStateMachine::State::Kind;
using Effect = HotkeyStateMachine::Effect;

// Event times are milliseconds written as decimal seconds, so a difference that equals a limit
// can land a rounding step below it; such a difference counts as the limit itself.
constexpr double kRounding = 1e-9;

bool below(double difference, double limit) { return difference < limit - kRounding; }

}  // namespace

Effect HotkeyStateMachine::keyDown(double t)
{
    switch (state.kind) {
    case Kind::idle:
        state = State::holding(t);
        return Effect::beginCapture;
    case Kind::handsFree:
        state = State::handsFreeStopping();
        lastTapUp.reset();
        return Effect::commit;
    case Kind::holding:
    case Kind::suppressed:
    case Kind::handsFreeStopping:
        return Effect::none;
    }
    return Effect::none;
}

Effect HotkeyStateMachine::keyUp(double t)
{
    switch (state.kind) {
    case Kind::holding: {
        const double began = state.began;
        if (!below(t - began, tapThreshold)) {
            state = State::idle();
            lastTapUp.reset();  // tap, hold, tap never forms a double tap
            return Effect::commit;
        }
        if (!doubleTapEnabled) {
            state = State::idle();
            return Effect::cancel;
        }
        if (lastTapUp && below(began - *lastTapUp, doubleTapWindow)) {
            state = State::handsFree();
            lastTapUp.reset();
            return Effect::none;
        }
        state = State::idle();
        lastTapUp = t;
        return Effect::cancel;
    }
    case Kind::suppressed:
    case Kind::handsFreeStopping:
        state = State::idle();
        return Effect::none;
    case Kind::idle:
    case Kind::handsFree:
        return Effect::none;
    }
    return Effect::none;
}

Effect HotkeyStateMachine::otherKeyDown()
{
    if (state.kind != Kind::holding)
        return Effect::none;
    state = State::suppressed();
    return Effect::cancel;
}

}  // namespace sorvin
