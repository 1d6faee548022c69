#pragma once

#include "platform/KeySynthesizer.h"

struct xcb_connection_t;
struct xkb_context;
struct xkb_keymap;

namespace sorvin {

// Key presses through the XTest extension on the X server of $DISPLAY, with the layout read from
// the server's XKB keymap (xkbcommon). Main thread only.
class XTestKeySynthesizer final : public KeySynthesizer {
public:
    XTestKeySynthesizer();
    ~XTestKeySynthesizer() override;
    XTestKeySynthesizer(const XTestKeySynthesizer &) = delete;
    XTestKeySynthesizer &operator=(const XTestKeySynthesizer &) = delete;

    std::optional<KeyboardLayout> currentLayout() override;
    std::optional<KeyCode> keyCodeTyping(const KeyboardLayout &layout, char32_t character) override;
    std::optional<KeyCode> keyCodeOf(const KeyboardLayout &layout, NamedKey key) override;
    bool postKeyChord(KeyCode key, KeyModifiers modifiers) override;

private:
    bool connect();
    bool loadKeymap();
    std::optional<KeyCode> keyForSym(std::uint32_t keysym) const;
    std::optional<KeyCode> keyForSymOn(const KeyboardLayout &layout, std::uint32_t keysym);

    xcb_connection_t *m_connection = nullptr;
    xkb_context *m_context = nullptr;
    xkb_keymap *m_keymap = nullptr;
    std::int32_t m_device = -1;
    std::uint32_t m_group = 0;
    QString m_layoutId;
};

}  // namespace sorvin
