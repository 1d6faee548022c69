#pragma once

#include "platform/Clock.h"
#include "platform/KeyEventTap.h"

#include <functional>
#include <utility>

namespace sorvin {

// Turns a desktop shortcut's activations into one press and one release of the dictation key.
// Desktops differ: KDE repeats Activated every ~40 ms while the keys are held, others send it
// once; a Deactivated may never come (the session or the compositor lost it). A repeat is
// dropped; an Activated long after the last one while held ends the lost hold first; and a hold
// nobody ends is released by a bounded timeout. Main thread.
class ShortcutHoldTracker {
public:
    // triggerDown or triggerUp, with seconds on the clock.
    using Emit = std::function<void(KeyTapEvent::Type type, double timestamp)>;

    // Activated within this of the previous one is a repeat of the same hold.
    static constexpr double repeatWindow = 0.5;
    // A repeating hold is over once its repeats stop for this long.
    static constexpr double repeatsStoppedAfter = 1.0;
    // A hold of a desktop that does not repeat, with no Deactivated, ends after this.
    static constexpr double longestHold = 600.0;

    ShortcutHoldTracker(Clock &clock, Emit report) : m_clock(clock), m_emit(std::move(report)) {}

    void activated();
    void deactivated();
    // The shortcut is gone (session closed): a hold still open is released.
    void reset();
    bool isHeld() const { return m_held; }

private:
    void release(Instant at);
    void armTimeout();

    Clock &m_clock;
    Emit m_emit;
    bool m_held = false;
    bool m_repeating = false;
    Instant m_last{};
    TimerHandle m_timeout;
};

}  // namespace sorvin
