/*
 * Scans a keymap for a key whose base level yields one given symbol. The entry point rejects
 * unusable input, tries the active group, then walks the other groups in ascending order through
 * the same per-group scan.
 */
#include "platform/linux/xkb/XkbKeySearch.h"

namespace sorvin {

namespace {

std::optional<xkb_keycode_t> findOnGroup(xkb_keymap *keymap, xkb_layout_index_t group, xkb_keysym_t keysym)
{
    const xkb_keycode_t min = xkb_keymap_min_keycode(keymap);
    const xkb_keycode_t max = xkb_keymap_max_keycode(keymap);
    for (xkb_keycode_t code = min; code <= max; ++code) {
        const xkb_layout_index_t groups = xkb_keymap_num_layouts_for_key(keymap, code);
        // Such a key has no symbols to compare, and the modulo below would divide by zero.
        if (groups == 0)
            continue;
        // A key with fewer groups than the keymap (the modifiers) wraps, as the server does.
        const xkb_keysym_t *syms = nullptr;
        // Exactly one symbol must come back, so a key that sends several at once is passed over.
        // On a key with two groups, group 3 reads as 3 % 2 = 1.
        if (xkb_keymap_key_get_syms_by_level(keymap, code, group % groups, 0, &syms) == 1 && syms[0] == keysym)
            return code;
    }
    return std::nullopt;
}

}  // namespace

std::optional<xkb_keycode_t> findKeyGiving(xkb_keymap *keymap, xkb_layout_index_t activeGroup, xkb_keysym_t keysym)
{
    if (!keymap || keysym == XKB_KEY_NoSymbol)
        return std::nullopt;
    const xkb_layout_index_t groups = xkb_keymap_num_layouts(keymap);
    if (groups == 0)
        return std::nullopt;
    activeGroup %= groups;
    if (auto code = findOnGroup(keymap, activeGroup, keysym))
        return code;
    for (xkb_layout_index_t group = 0; group < groups; ++group) {
        if (group == activeGroup)
            continue;
        if (auto code = findOnGroup(keymap, group, keysym))
            return code;
    }
    return std::nullopt;
}

}  // namespace sorvin
