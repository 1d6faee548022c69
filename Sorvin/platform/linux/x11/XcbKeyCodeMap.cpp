/*
 * Tells what role a key code from an X key event plays on the current layout. identify() has
 * ensureLoaded() connect and read the keymap on first use, then tries the most specific answers
 * before the general modifier kinds. The connection stays open so that mapping changes can refresh
 * the keymap between calls.
 */
#include "platform/linux/x11/XcbKeyCodeMap.h"

#include "platform/MainQueue.h"

namespace sorvin {

namespace {

constexpr int kKeyCodeMapMappingNotify = 34;  // XCB_MAPPING_NOTIFY

}  // namespace

XcbKeyCodeMap::XcbKeyCodeMap(QString display) : m_display(std::move(display)) {}

bool XcbKeyCodeMap::ensureLoaded() const
{
    // Both can fail later: the server may go away, or a reload after a mapping change may fail and
    // clear m_loaded. Either way the next call reconnects.
    if (m_loaded && m_connection.isAlive())
        return true;
    m_connection.close();
    const Status opened = m_connection.open(m_display, [this](const xcb_generic_event_t *event) {
        if ((event->response_type & 0x7f) == kKeyCodeMapMappingNotify)
            m_loaded = m_keymap.load(m_connection.get());
    });
    if (!opened)
        return false;
    m_loaded = m_keymap.load(m_connection.get());
    return m_loaded;
}

IdentifiedKey XcbKeyCodeMap::identify(std::uint32_t nativeKeyCode) const
{
    SORVIN_MAIN_THREAD_ONLY();
    using Role = IdentifiedKey::Role;
    if (nativeKeyCode > 255 || !ensureLoaded())
        return {};
    const auto code = std::uint8_t(nativeKeyCode);
    // Comes first, so the roles below are given only to keys that keyOf() does not name.
    if (auto key = m_keymap.keyOf(code))
        return {Role::dictationCandidate, key};
    const unsigned sym = m_keymap.keysymOf(code);
    if (sym == keysym::superL)
        return {Role::leftSuper, std::nullopt};
    // Where the layout puts AltGr on right Alt, that key types characters (@, €, {).
    if (sym == keysym::isoLevel3Shift || sym == keysym::modeSwitch)
        return {Role::characterShift, std::nullopt};
    const auto kind = m_keymap.kindOfKey(code);
    // A key that is no modifier gets the same empty answer as an unreadable keymap.
    if (!kind)
        return {};
    switch (*kind) {
    case ModifierKind::shift:
        return {Role::shift, std::nullopt};
    case ModifierKind::capsLock:
        return {Role::capsLock, std::nullopt};
    default:
        return {Role::otherModifier, std::nullopt};
    }
}

}  // namespace sorvin
