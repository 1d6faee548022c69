#pragma once

#include <optional>

namespace sorvin {

// Turns presses and releases of the dictation key into dictation commands: hold to talk, tap to
// cancel, double tap for hands-free. A plain value: no clock, no timers; every operation takes
// the event time from its caller and returns one effect.
struct HotkeyStateMachine {
    struct State {
        enum class Kind { holding, idle, suppressed, handsFree, handsFreeStopping };
        Kind kind = Kind::idle;
        double began = 0;  // the press time, for holding only

        static State holding(double began) { return {Kind::holding, began}; }
        static State idle() { return {Kind::idle, 0}; }
        static State suppressed() { return {Kind::suppressed, 0}; }
        static State handsFree() { return {Kind::handsFree, 0}; }
        static State handsFreeStopping() { return {Kind::handsFreeStopping, 0}; }

        bool is(Kind k) const { return kind == k; }
        bool operator==(const State &o) const
        {
            return kind == o.kind && (kind != Kind::holding || began == o.began);
        }
    };

    enum class Effect { beginCapture, commit, cancel, none };

    double tapThreshold = 0.25;    // a hold shorter than this is a tap
    bool doubleTapEnabled = true;  // whether a tap may start a double tap
    double doubleTapWindow = 0.4;  // largest gap (exclusive) from a tap's release to the next press
    State state;
    std::optional<double> lastTapUp;  // release time of the last tap that may begin a double tap

    Effect keyDown(double t);
    Effect keyUp(double t);
    Effect otherKeyDown();
    void reset()
    {
        state = State::idle();
        lastTapUp.reset();
    }
};

}  // namespace sorvin
