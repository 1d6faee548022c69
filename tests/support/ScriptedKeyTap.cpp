#include "support/ScriptedKeyTap.h"

#include "platform/MainQueue.h"

#include <algorithm>

namespace sorvin::test {

Status ScriptedKeyTap::start(Handler handler)
{
    SORVIN_MAIN_THREAD_ONLY();
    ++m_starts;
    if (failStart)
        return *failStart;
    m_handler = std::move(handler);
    m_running = true;
    m_disconnected = false;
    return Status::success();
}

void ScriptedKeyTap::stop()
{
    SORVIN_MAIN_THREAD_ONLY();
    m_running = false;
    m_handler = nullptr;
}

void ScriptedKeyTap::flagsChanged(std::optional<ModifierKey> key, double t)
{
    ModifierKinds held = 0;
    for (ModifierKind kind : m_heldKinds)
        held |= kindBit(kind);
    if (isRunning() && m_handler)
        m_handler(KeyTapEvent{KeyTapEvent::Type::flagsChanged, key, held, false, t});
}

void ScriptedKeyTap::press(ModifierKey key, double t)
{
    m_heldKinds.insert(kindOf(key));
    flagsChanged(key, t);
}

void ScriptedKeyTap::release(ModifierKey key, double t)
{
    if (auto it = m_heldKinds.find(kindOf(key)); it != m_heldKinds.end())
        m_heldKinds.erase(it);
    flagsChanged(key, t);
}

void ScriptedKeyTap::pressShift(double t)
{
    m_heldKinds.insert(ModifierKind::shift);
    flagsChanged(std::nullopt, t);
}

void ScriptedKeyTap::releaseShift(double t)
{
    if (auto it = m_heldKinds.find(ModifierKind::shift); it != m_heldKinds.end())
        m_heldKinds.erase(it);
    flagsChanged(std::nullopt, t);
}

void ScriptedKeyTap::typeKey(double t, bool repeat)
{
    if (isRunning() && m_handler)
        m_handler(KeyTapEvent{KeyTapEvent::Type::keyDown, std::nullopt, 0, repeat, t});
}

void ScriptedKeyTap::trigger(KeyTapEvent::Type type, double t)
{
    if (isRunning() && m_handler)
        m_handler(KeyTapEvent{type, std::nullopt, 0, false, t});
}

Status FakeGlobalShortcut::grab(const KeyCombination &combination, std::function<void()> pressed)
{
    SORVIN_MAIN_THREAD_ONLY();
    release();
    if (std::find(heldElsewhere.begin(), heldElsewhere.end(), combination) != heldElsewhere.end())
        return Error::make(QStringLiteral("held by another program"), QStringLiteral("x11"), 10);
    taken = combination;
    m_pressed = std::move(pressed);
    return Status::success();
}

void FakeGlobalShortcut::release()
{
    SORVIN_MAIN_THREAD_ONLY();
    taken.reset();
    m_pressed = nullptr;
}

bool FakeGlobalShortcut::press()
{
    if (!taken || !m_pressed)
        return false;
    auto call = m_pressed;
    call();
    return true;
}

}  // namespace sorvin::test
