#include "platform/ShortcutHoldTracker.h"

#include "platform/MainQueue.h"

namespace sorvin {

namespace {

double secondsOf(Instant at) { return toSeconds(at.time_since_epoch()); }

}  // namespace

void ShortcutHoldTracker::activated()
{
    SORVIN_MAIN_THREAD_ONLY();
    const Instant now = m_clock.now();
    if (m_held) {
        if (now - m_last < seconds(repeatWindow)) {
            m_repeating = true;
            m_last = now;
            armTimeout();
            return;
        }
        // The Deactivated of the last hold was lost: that hold ended when it was last heard of.
        release(m_last);
    }
    m_held = true;
    m_repeating = false;
    m_last = now;
    armTimeout();
    m_emit(KeyTapEvent::Type::triggerDown, secondsOf(now));
}

void ShortcutHoldTracker::deactivated()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (m_held)
        release(m_clock.now());
}

void ShortcutHoldTracker::reset()
{
    SORVIN_MAIN_THREAD_ONLY();
    deactivated();
}

void ShortcutHoldTracker::release(Instant at)
{
    m_held = false;
    m_repeating = false;
    m_timeout.cancel();
    m_emit(KeyTapEvent::Type::triggerUp, secondsOf(at));
}

void ShortcutHoldTracker::armTimeout()
{
    const double after = m_repeating ? repeatsStoppedAfter : longestHold;
    m_timeout = m_clock.schedule(m_last + seconds(after), [this] { release(m_clock.now()); });
}

}  // namespace sorvin
