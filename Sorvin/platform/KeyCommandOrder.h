#pragma once

#include "platform/Clock.h"
#include "platform/KeyEventTap.h"
#include "platform/ShortcutHoldTracker.h"

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace sorvin {

// Puts the key commands of a compositor's bindings back in order. sway and Hyprland start the
// press's and the release's command as processes of their own, so the release can reach us
// first; taken as it came, the press would then begin a dictation nothing ends. Each command
// carries the moment it ran. A release with no press before it is held for a moment: a press
// arriving meanwhile is the tap the two were. A press that ran before a release already seen is
// a tap too, however late it comes. Commands without a moment (older clients) pass as they come.
//
// A press whose release never comes (a binding without a release, a command lost on the way) is
// released after the same bound as the desktop's shortcut: each command is a process that has
// ended by then, so there is nothing to watch but the time. Main thread.
class KeyCommandOrder {
public:
    using Emit = std::function<void(KeyTapEvent::Type type)>;

    // How long a release waits for the press it overtook.
    static constexpr Duration releaseHold = std::chrono::milliseconds(500);
    // A hold through commands ends after this without its release.
    static constexpr Duration longestHold = std::chrono::seconds(int(ShortcutHoldTracker::longestHold));

    KeyCommandOrder(Clock &clock, Emit report) : m_clock(clock), m_emit(std::move(report)) {}

    // Called after a hold has been released by the bound, not by a command.
    std::function<void()> onHoldBounded;

    // Whether `ranAt` can be the moment a command ran on this machine: not before boot and not
    // yet to come. A moment in the future would make every later press count as overtaken.
    bool isPlausible(std::optional<Instant> ranAt) const;

    void take(KeyTapEvent::Type type, std::optional<Instant> ranAt);
    // Forgets what was seen; a held release is dropped.
    void reset();

private:
    void tap();
    void press();
    void release();

    Clock &m_clock;
    Emit m_emit;
    bool m_down = false;
    bool m_boundedHoldOpen = false;  // the bound released a hold whose own release may still come
    std::optional<Instant> m_lastRelease;
    TimerHandle m_heldRelease;
    TimerHandle m_holdBound;
};

}  // namespace sorvin
