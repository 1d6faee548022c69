#include "platform/KeyCommandOrder.h"

#include "platform/MainQueue.h"

#include <utility>

namespace sorvin {

using Type = KeyTapEvent::Type;

bool KeyCommandOrder::isPlausible(std::optional<Instant> ranAt) const
{
    return !ranAt || (ranAt->time_since_epoch() >= Duration::zero() && *ranAt <= m_clock.now());
}

void KeyCommandOrder::take(Type type, std::optional<Instant> ranAt)
{
    SORVIN_MAIN_THREAD_ONLY();
    switch (type) {
    case Type::triggerDown:
        if (m_heldRelease.isScheduled() || (ranAt && m_lastRelease && *ranAt <= *m_lastRelease)) {
            tap();
            return;
        }
        press();
        return;
    case Type::triggerUp:
        if (ranAt && (!m_lastRelease || *ranAt > *m_lastRelease))
            m_lastRelease = ranAt;
        if (m_down || !ranAt) {
            release();
            return;
        }
        // The release of a hold the bound ended: nothing to wait for.
        if (std::exchange(m_boundedHoldOpen, false))
            return;
        if (!m_heldRelease.isScheduled())
            m_heldRelease = m_clock.scheduleAfter(releaseHold, [this] {
                m_heldRelease.release();
                m_emit(Type::triggerUp);
            });
        return;
    case Type::triggerToggle:
    case Type::flagsChanged:
    case Type::keyDown:
    case Type::pointerDown:
        m_emit(type);
        return;
    }
}

void KeyCommandOrder::press()
{
    // A repeated press is the same hold: the bound counts from its first press.
    if (!m_down)
        m_holdBound = m_clock.scheduleAfter(longestHold, [this] {
            m_holdBound.release();
            m_down = false;
            m_boundedHoldOpen = true;
            m_emit(Type::triggerUp);
            if (onHoldBounded)
                onHoldBounded();
        });
    m_down = true;
    m_boundedHoldOpen = false;
    m_emit(Type::triggerDown);
}

void KeyCommandOrder::release()
{
    m_holdBound.cancel();
    m_down = false;
    m_emit(Type::triggerUp);
}

void KeyCommandOrder::tap()
{
    m_heldRelease.cancel();
    m_holdBound.cancel();
    m_down = false;
    m_emit(Type::triggerDown);
    m_emit(Type::triggerUp);
}

void KeyCommandOrder::reset()
{
    SORVIN_MAIN_THREAD_ONLY();
    m_heldRelease.cancel();
    m_holdBound.cancel();
    m_down = false;
    m_boundedHoldOpen = false;
    m_lastRelease.reset();
}

}  // namespace sorvin
