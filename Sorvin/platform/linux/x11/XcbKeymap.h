#pragma once

#include "platform/KeyEventTap.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

#include <xcb/xcb.h>

namespace sorvin {

// The server's keyboard mapping as our keys and kinds see it: which key code is which modifier
// key, and which modifier bits Alt, Super and Num Lock sit on. Read again after a mapping change.
class XcbKeymap {
public:
    bool load(xcb_connection_t *c);

    // The key symbol a key types without modifiers (its first non-empty column); 0 for none.
    unsigned keysymOf(std::uint8_t keycode) const;
    std::optional<ModifierKey> keyOf(std::uint8_t keycode) const;
    // The kind a modifier key sets; nothing for a key that is no modifier.
    std::optional<ModifierKind> kindOfKey(std::uint8_t keycode) const;
    std::vector<std::uint8_t> keycodesOf(ModifierKey key) const;
    // Key codes typing `sym`, those typing it without Shift first.
    std::vector<std::uint8_t> keycodesTyping(unsigned sym) const;

    // The kinds the modifier keys among `down` hold.
    ModifierKinds kindsHeld(const std::bitset<256> &down) const;
    // The keys down on the server now (QueryKeymap); none when it does not answer.
    static std::bitset<256> keysDown(xcb_connection_t *c);

    // The modifier bit (of the eight X modifiers) a key symbol is mapped on; 0 when none.
    std::uint16_t modifierMaskOf(unsigned sym) const;

private:
    std::uint8_t m_min = 8;
    int m_perKeycode = 0;
    std::vector<std::uint32_t> m_syms;  // keycode-major
    std::array<std::vector<std::uint8_t>, 8> m_modifierKeycodes;
};

}  // namespace sorvin
