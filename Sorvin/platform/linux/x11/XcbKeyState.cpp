/*
 * Answers which keys and modifiers are down by asking the server anew on each call, not by
 * following events. Both public questions go through keysDown(), which connects and loads the
 * keymap when needed. The event handler serves only to reload the keymap after a mapping change.
 */
#include "platform/linux/x11/XcbKeyState.h"

#include "platform/MainQueue.h"

#include <xcb/xcb.h>


namespace sorvin {

namespace {

constexpr int kKeyStateMappingNotify = 34;

}  // namespace

XcbKeyState::XcbKeyState(QString display) : m_display(std::move(display)) {}

bool XcbKeyState::ensureConnected() const
{
    if (m_connection.isAlive())
        return true;
    // A mapping change tells us to read the keymap again before the next question.
    if (!m_connection.open(m_display, [this](const xcb_generic_event_t *e) {
            if ((e->response_type & 0x7f) == kKeyStateMappingNotify)
                m_keymap.load(m_connection.get());
        }))
        return false;
    return m_keymap.load(m_connection.get());
}

std::bitset<256> XcbKeyState::keysDown() const
{
    std::bitset<256> down;
    // Without a server the answer is the same as when no key is down.
    if (!ensureConnected())
        return down;
    down = XcbKeymap::keysDown(m_connection.get());
    m_connection.flushAndDispatch();
    return down;
}

bool XcbKeyState::isDown(ModifierKey key) const
{
    SORVIN_MAIN_THREAD_ONLY();
    // Must come before keycodesOf() below, since on first use this is what loads the keymap.
    const std::bitset<256> down = keysDown();
    for (std::uint8_t code : m_keymap.keycodesOf(key)) {
        if (down.test(code))
            return true;
    }
    return false;
}

ModifierKinds XcbKeyState::heldKinds() const
{
    SORVIN_MAIN_THREAD_ONLY();
    return m_keymap.kindsHeld(keysDown());
}

}  // namespace sorvin
