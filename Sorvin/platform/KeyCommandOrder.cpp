#include "platform/KeyCommandOrder.h"

namespace sorvin {

using Type = KeyTapEvent::Type;

void KeyCommandOrder::take(Type type, std::optional<Instant> ranAt)
{
    switch (type) {
    case Type::triggerDown:
        if (m_heldRelease.isScheduled() || (ranAt && m_lastRelease && *ranAt <= *m_lastRelease)) {
            tap();
            return;
        }
        m_down = true;
        m_emit(type);
        return;
    case Type::triggerUp:
        if (ranAt && (!m_lastRelease || *ranAt > *m_lastRelease))
            m_lastRelease = ranAt;
        if (m_down || !ranAt) {
            m_down = false;
            m_emit(type);
            return;
        }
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

void KeyCommandOrder::tap()
{
    m_heldRelease.cancel();
    m_down = false;
    m_emit(Type::triggerDown);
    m_emit(Type::triggerUp);
}

void KeyCommandOrder::reset()
{
    m_heldRelease.cancel();
    m_down = false;
    m_lastRelease.reset();
}

}  // namespace sorvin
