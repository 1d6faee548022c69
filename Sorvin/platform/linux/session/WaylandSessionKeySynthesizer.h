#pragma once

#include "platform/KeySynthesizer.h"

#include <functional>
#include <memory>

namespace sorvin {

// Keys in a Wayland session: XTest while an XWayland window has the focus (no consent needed;
// XWayland's keymap is the compositor's), the compositor's own way in otherwise (the RemoteDesktop
// portal, the virtual keyboard). Without one, a Wayland window cannot be reached, and says so.
// Main thread only.
class WaylandSessionKeySynthesizer final : public KeySynthesizer {
public:
    // `x11HasFocus` tells whether an XWayland window has the keyboard focus now; `compositor`
    // may be null where the compositor offers no way in.
    WaylandSessionKeySynthesizer(KeySynthesizer &xtest, std::unique_ptr<KeySynthesizer> compositor,
                                 std::function<bool()> x11HasFocus);

    std::optional<KeyboardLayout> currentLayout() override { return active().currentLayout(); }
    std::optional<KeyCode> keyCodeTyping(const KeyboardLayout &layout, char32_t character) override
    {
        return active().keyCodeTyping(layout, character);
    }
    std::optional<KeyCode> keyCodeOf(const KeyboardLayout &layout, NamedKey key) override
    {
        return active().keyCodeOf(layout, key);
    }
    Task<Status> prepare() override;
    DeliveryStatus postKeyChord(KeyCode key, KeyModifiers modifiers) override
    {
        return active().postKeyChord(key, modifiers);
    }

private:
    KeySynthesizer &active() { return m_useCompositor && m_compositor ? *m_compositor : m_xtest; }

    KeySynthesizer &m_xtest;
    std::unique_ptr<KeySynthesizer> m_compositor;
    std::function<bool()> m_x11HasFocus;
    bool m_useCompositor = false;
};

}  // namespace sorvin
