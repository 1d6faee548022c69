#pragma once

#include "platform/Clock.h"
#include "platform/KeyEventTap.h"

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
// Main thread.
class KeyCommandOrder {
public:
    using Emit = std::function<void(KeyTapEvent::Type type)>;

    // How long a release waits for the press it overtook.
    static constexpr Duration releaseHold = std::chrono::milliseconds(500);

    KeyCommandOrder(Clock &clock, Emit report) : m_clock(clock), m_emit(std::move(report)) {}

    void take(KeyTapEvent::Type type, std::optional<Instant> ranAt);
    // Forgets what was seen; a held release is dropped.
    void reset();

private:
    void tap();

    Clock &m_clock;
    Emit m_emit;
    bool m_down = false;
    std::optional<Instant> m_lastRelease;
    TimerHandle m_heldRelease;
};

}  // namespace sorvin
