#pragma once

// Finding keys on an xkbcommon keymap, shared by every path that presses keys (XTest on X11, the
// RemoteDesktop portal and the virtual keyboard on Wayland), so each presses the same key.

#include <xkbcommon/xkbcommon.h>

#include <optional>

namespace sorvin {

// The key that gives `keysym` with no modifier held, lowest key code first: on `activeGroup`
// first, then on the keymap's other groups. A shortcut such as Ctrl+V is matched by the apps on
// any group, so under `ru,us` the key that gives "v" in the Latin group pastes while Russian
// types. Nothing when no group of the keymap has the symbol.
std::optional<xkb_keycode_t> findKeyGiving(xkb_keymap *keymap, xkb_layout_index_t activeGroup, xkb_keysym_t keysym);

}  // namespace sorvin
