#pragma once

namespace sorvin {

// A window that is only looked at, never typed into (the dictation pill), carries this dynamic
// property (true) on its QWindow; the platform's window hints then tell every window manager and
// compositor not to give it the keyboard focus.
inline constexpr const char *neverFocusedWindowProperty = "sorvinNeverFocused";

}  // namespace sorvin
