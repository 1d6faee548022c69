/*
 * Turns the server's keyboard and modifier mappings into lookups between keycodes, keysyms,
 * modifier keys and modifier bits. load copies both mappings into flat tables, and the const
 * queries then work from those tables without asking the server, so it has to run first and again
 * after a mapping change. keysymOf is the base: keyOf and kindOfKey classify its result, and
 * keycodesOf and kindsHeld apply these two over many keycodes. keysDown stands apart, asking the
 * server each time for a bitset that kindsHeld can take.
 */
#include "platform/linux/x11/XcbKeymap.h"

#include "platform/linux/x11/XcbConnection.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace sorvin {

namespace {

bool isLevelShift(unsigned sym) { return sym >= 0xfe01 && sym <= 0xfe0f; }  // ISO_Lock .. ISO_Level5_Lock

}  // namespace

bool XcbKeymap::load(xcb_connection_t *c)
{
    const xcb_setup_t *setup = xcb_get_setup(c);
    m_min = setup->min_keycode;
    // Both ends of the keycode range are included: 8 to 255 gives 248 keycodes.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto *mapping = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
    auto *modifiers = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    // Each table is replaced only when its own reply came, so after a false result one may be new
    // while the other keeps its former contents.
    const bool ok = mapping && modifiers;
    if (mapping) {
        m_perKeycode = mapping->keysyms_per_keycode;
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(mapping);
        m_syms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping));
    }
    if (modifiers) {
        const int per = modifiers->keycodes_per_modifier;
        const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(modifiers);
        for (int m = 0; m < 8; ++m) {
            m_modifierKeycodes[m].clear();
            for (int i = 0; i < per; ++i) {
                // The reply is a rectangle of eight rows of `per` slots, with unused slots filled
                // with keycode 0, which is not a key.
                if (codes[m * per + i])
                    m_modifierKeycodes[m].push_back(codes[m * per + i]);
            }
        }
    }
    std::free(mapping);
    std::free(modifiers);
    return ok;
}

unsigned XcbKeymap::keysymOf(std::uint8_t keycode) const
{
    if (keycode < m_min || m_perKeycode == 0)
        return 0;
    // Rows start at the lowest keycode: with m_min 8 and 7 columns, keycode 38 starts at (38 - 8)
    // * 7 = 210. The size check in the loop makes keycodes past the table yield 0.
    const std::size_t base = std::size_t(keycode - m_min) * m_perKeycode;
    for (int col = 0; col < m_perKeycode && base + col < m_syms.size(); ++col) {
        if (m_syms[base + col])
            return m_syms[base + col];
    }
    return 0;
}

std::optional<ModifierKey> XcbKeymap::keyOf(std::uint8_t keycode) const
{
    // Left Super has no case here and gives nothing, though kindOfKey still counts it as super.
    switch (keysymOf(keycode)) {
    case keysym::controlL:
        return ModifierKey::leftControl;
    case keysym::controlR:
        return ModifierKey::rightControl;
    case keysym::altL:
        return ModifierKey::leftAlt;
    case keysym::altR:
        return ModifierKey::rightAlt;
    case keysym::superR:
        return ModifierKey::rightSuper;
    default:
        return std::nullopt;
    }
}

std::optional<ModifierKind> XcbKeymap::kindOfKey(std::uint8_t keycode) const
{
    const unsigned sym = keysymOf(keycode);
    switch (sym) {
    case keysym::shiftL:
    case keysym::shiftR:
        return ModifierKind::shift;
    case keysym::controlL:
    case keysym::controlR:
        return ModifierKind::control;
    case keysym::metaL:
    case keysym::metaR:
    case keysym::altL:
    case keysym::altR:
        return ModifierKind::alt;
    case keysym::superL:
    case keysym::superR:
        return ModifierKind::super;
    case keysym::capsLock:
    case keysym::shiftLock:
        return ModifierKind::capsLock;
    case keysym::hyperL:
    case keysym::hyperR:
    case keysym::modeSwitch:
    case keysym::numLock:
        return ModifierKind::other;
    default:
        return isLevelShift(sym) ? std::optional(ModifierKind::other) : std::nullopt;
    }
}

std::vector<std::uint8_t> XcbKeymap::keycodesOf(ModifierKey key) const
{
    std::vector<std::uint8_t> out;
    // Before a successful load there are no columns, and the test avoids dividing by zero.
    const int count = m_perKeycode ? int(m_syms.size()) / m_perKeycode : 0;
    for (int i = 0; i < count; ++i) {
        const auto code = std::uint8_t(m_min + i);
        if (keyOf(code) == key)
            out.push_back(code);
    }
    return out;
}

std::vector<std::uint8_t> XcbKeymap::keycodesTyping(unsigned sym) const
{
    // Column 0 is the plain symbol and column 1 the one with Shift. A key with `sym` in both goes
    // into the plain list only, so no keycode appears twice.
    std::vector<std::uint8_t> plain, shifted;
    const int count = m_perKeycode ? int(m_syms.size()) / m_perKeycode : 0;
    for (int i = 0; i < count; ++i) {
        const std::size_t base = std::size_t(i) * m_perKeycode;
        if (m_syms[base] == sym)
            plain.push_back(std::uint8_t(m_min + i));
        else if (m_perKeycode > 1 && m_syms[base + 1] == sym)
            shifted.push_back(std::uint8_t(m_min + i));
    }
    plain.insert(plain.end(), shifted.begin(), shifted.end());
    return plain;
}

ModifierKinds XcbKeymap::kindsHeld(const std::bitset<256> &down) const
{
    ModifierKinds kinds = 0;
    for (int code = 0; code < 256; ++code) {
        if (!down.test(code))
            continue;
        if (auto kind = kindOfKey(std::uint8_t(code)))
            kinds |= kindBit(*kind);
    }
    return kinds;
}

std::bitset<256> XcbKeymap::keysDown(xcb_connection_t *c)
{
    std::bitset<256> down;
    if (auto *keys = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr)) {
        for (int code = 0; code < 256; ++code)
            down[code] = (keys->keys[code / 8] >> (code % 8)) & 1;
        std::free(keys);
    }
    return down;
}

std::uint16_t XcbKeymap::modifierMaskOf(unsigned sym) const
{
    for (int m = 0; m < 8; ++m) {
        for (std::uint8_t code : m_modifierKeycodes[m]) {
            if (code < m_min)
                continue;
            const std::size_t base = std::size_t(code - m_min) * m_perKeycode;
            // Every column is searched, unlike in keysymOf, so a modifier symbol that sits only on
            // a shifted level is found too. The lowest matching row wins; row 3 gives 1 << 3 = 8,
            // the Mod1 bit.
            for (int col = 0; col < m_perKeycode && base + col < m_syms.size(); ++col) {
                if (m_syms[base + col] == sym)
                    return std::uint16_t(1u << m);
            }
        }
    }
    return 0;
}

}  // namespace sorvin
