#include "platform/linux/XTestKeySynthesizer.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <vector>

namespace sorvin {

XTestKeySynthesizer::XTestKeySynthesizer() = default;

XTestKeySynthesizer::~XTestKeySynthesizer()
{
    if (m_keymap)
        xkb_keymap_unref(m_keymap);
    if (m_context)
        xkb_context_unref(m_context);
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool XTestKeySynthesizer::connect()
{
    if (m_connection && !xcb_connection_has_error(m_connection))
        return true;
    if (m_connection) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
    }
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        xcb_disconnect(c);
        return false;
    }
    m_connection = c;
    m_device = xkb_x11_get_core_keyboard_device_id(c);
    if (!m_context)
        m_context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    return m_device >= 0 && m_context;
}

// The server's keymap and active group as they are now (the user may switch at any time).
bool XTestKeySynthesizer::loadKeymap()
{
    if (!connect())
        return false;
    xkb_keymap *keymap = xkb_x11_keymap_new_from_device(m_context, m_connection, m_device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap)
        return false;
    xkb_state *state = xkb_x11_state_new_from_device(keymap, m_connection, m_device);
    if (!state) {
        xkb_keymap_unref(keymap);
        return false;
    }
    const xkb_layout_index_t group = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
    xkb_state_unref(state);
    if (m_keymap)
        xkb_keymap_unref(m_keymap);
    m_keymap = keymap;
    m_group = group;
    const char *name = xkb_keymap_layout_get_name(keymap, group);
    m_layoutId = QStringLiteral("%1#%2").arg(QString::fromUtf8(name ? name : ""), QString::number(group));
    return true;
}

std::optional<KeyboardLayout> XTestKeySynthesizer::currentLayout()
{
    if (!loadKeymap())
        return std::nullopt;
    return KeyboardLayout{m_layoutId};
}

std::optional<KeyCode> XTestKeySynthesizer::keyForSym(std::uint32_t keysym) const
{
    if (!m_keymap)
        return std::nullopt;
    const xkb_keycode_t min = xkb_keymap_min_keycode(m_keymap);
    const xkb_keycode_t max = xkb_keymap_max_keycode(m_keymap);
    for (xkb_keycode_t code = min; code <= max && code <= 0xffff; ++code) {
        const xkb_keysym_t *syms = nullptr;
        // Level 0 of the active group: the key pressed with no modifier.
        if (xkb_keymap_key_get_syms_by_level(m_keymap, code, m_group, 0, &syms) == 1 && syms[0] == keysym)
            return KeyCode(code);
    }
    return std::nullopt;
}

std::optional<KeyCode> XTestKeySynthesizer::keyForSymOn(const KeyboardLayout &layout, std::uint32_t keysym)
{
    if ((!m_keymap || layout.id != m_layoutId) && !loadKeymap())
        return std::nullopt;
    if (layout.id != m_layoutId || keysym == XKB_KEY_NoSymbol)
        return std::nullopt;
    return keyForSym(keysym);
}

std::optional<KeyCode> XTestKeySynthesizer::keyCodeTyping(const KeyboardLayout &layout, char32_t character)
{
    return keyForSymOn(layout, xkb_utf32_to_keysym(character));
}

std::optional<KeyCode> XTestKeySynthesizer::keyCodeOf(const KeyboardLayout &layout, NamedKey key)
{
    switch (key) {
    case NamedKey::insert:
        return keyForSymOn(layout, XKB_KEY_Insert);
    }
    return std::nullopt;
}

bool XTestKeySynthesizer::postKeyChord(KeyCode key, KeyModifiers modifiers)
{
    if (!m_keymap && !loadKeymap())
        return false;
    std::vector<KeyCode> held;
    const std::pair<KeyModifier, xkb_keysym_t> modifierKeys[] = {
        {KeyModifier::control, XKB_KEY_Control_L},
        {KeyModifier::shift, XKB_KEY_Shift_L},
        {KeyModifier::alt, XKB_KEY_Alt_L},
        {KeyModifier::super, XKB_KEY_Super_L},
    };
    for (const auto &[bit, sym] : modifierKeys) {
        if (!(modifiers & unsigned(bit)))
            continue;
        const std::optional<KeyCode> code = keyForSym(sym);
        if (!code)
            return false;
        held.push_back(*code);
    }

    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    std::vector<xcb_void_cookie_t> cookies;
    const auto fake = [&](std::uint8_t type, KeyCode code) {
        cookies.push_back(
            xcb_test_fake_input_checked(m_connection, type, std::uint8_t(code), XCB_CURRENT_TIME, root, 0, 0, 0));
    };
    for (KeyCode m : held)
        fake(XCB_KEY_PRESS, m);
    fake(XCB_KEY_PRESS, key);
    fake(XCB_KEY_RELEASE, key);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        fake(XCB_KEY_RELEASE, *it);
    bool ok = true;
    for (const auto &cookie : cookies) {
        if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie)) {
            free(error);
            ok = false;
        }
    }
    return ok;
}

}  // namespace sorvin
