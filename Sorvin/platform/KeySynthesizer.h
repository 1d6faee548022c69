#pragma once

// Synthetic key presses into the app in front, and the keyboard layout they are pressed on.
// Main thread only.

#include "platform/DeliveryFailure.h"
#include "platform/Result.h"
#include "platform/Task.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace sorvin {

using KeyCode = std::uint16_t;

enum class KeyModifier : unsigned { control = 1u << 0, shift = 1u << 1, alt = 1u << 2, super = 1u << 3 };
using KeyModifiers = unsigned;  // KeyModifier bits

inline constexpr KeyModifiers operator|(KeyModifier a, KeyModifier b) { return unsigned(a) | unsigned(b); }

// Keys that type no character, by what they do.
enum class NamedKey { insert };

// The keyboard layout in effect; `id` tells layouts apart (two layouts never share one).
struct KeyboardLayout {
    QString id;
};

class KeySynthesizer {
public:
    virtual ~KeySynthesizer() = default;

    // Nothing when no layout can be read.
    virtual std::optional<KeyboardLayout> currentLayout() = 0;

    // The key that types `character` on `layout` with no modifier held; nothing when none does.
    virtual std::optional<KeyCode> keyCodeTyping(const KeyboardLayout &layout, char32_t character) = 0;

    // The key that is `key` on `layout`; nothing when the layout has none.
    virtual std::optional<KeyCode> keyCodeOf(const KeyboardLayout &layout, NamedKey key) = 0;

    // Makes ready what the chords go through (a desktop's consent, a keyboard session); at once
    // where nothing needs it. A failure says why no key can be pressed.
    virtual Task<Status> prepare() { co_return Status{}; }
    // `prepare` fails with this error code where the user refused Sorvin the keys in the
    // desktop's consent dialog.
    static constexpr int kConsentRefused = 1;

    // Told true when the desktop puts its consent dialog up for these keys and false once it is
    // answered or given up on; set by whoever shows the user what Sorvin waits for.
    std::function<void(bool asking)> onConsentAsked;

    // Presses and releases `key` with exactly `modifiers` held, without a pause; done when every
    // event was posted, else why not (no way into the window in front, the desktop refused).
    virtual DeliveryStatus postKeyChord(KeyCode key, KeyModifiers modifiers) = 0;
};

}  // namespace sorvin
