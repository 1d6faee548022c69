#pragma once

#include "platform/KeySynthesizer.h"
#include "platform/linux/xkb/XkbServerKeymap.h"

#include <vector>

namespace sorvin {

// What every key-pressing backend shares: the layout and its keys read from the server's keymap
// (X key codes; a Wayland path subtracts the evdev offset of 8). The backends differ only in how
// a chord is posted. Main thread only.
class KeymapKeySynthesizer : public KeySynthesizer {
public:
    std::optional<KeyboardLayout> currentLayout() override;
    std::optional<KeyCode> keyCodeTyping(const KeyboardLayout &layout, char32_t character) override;
    std::optional<KeyCode> keyCodeOf(const KeyboardLayout &layout, NamedKey key) override;

protected:
    // The held keys (left-hand modifiers) for `modifiers`, in pressing order; nothing when the
    // keymap lacks one of them.
    std::optional<std::vector<KeyCode>> modifierKeys(KeyModifiers modifiers);

    XkbServerKeymap m_keymap;

private:
    std::optional<KeyCode> keyForSymOn(const KeyboardLayout &layout, std::uint32_t keysym);
};

}  // namespace sorvin
