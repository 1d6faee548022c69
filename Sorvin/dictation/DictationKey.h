#pragma once

#include "platform/KeyEventTap.h"
#include "platform/KeyboardLayouts.h"
#include "platform/RawEnum.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace sorvin {

// The push-to-talk key. On X11 fn is never delivered: it stays a valid stored value, and the key
// monitor reports it as unavailable.
enum class DictationKey { fn, rightCommand, rightOption, leftOption, leftControl, rightControl };

template <>
struct RawEnumCases<DictationKey> {
    static constexpr std::array cases{
        std::pair{DictationKey::fn, "fn"},
        std::pair{DictationKey::rightCommand, "rightCommand"},
        std::pair{DictationKey::rightOption, "rightOption"},
        std::pair{DictationKey::leftOption, "leftOption"},
        std::pair{DictationKey::leftControl, "leftControl"},
        std::pair{DictationKey::rightControl, "rightControl"},
    };
};

// What the system itself does when fn is pressed (raw values are the stored integers).
enum class FnUsage : std::int64_t { doNothing = 0, changeInputSource = 1, showEmoji = 2, startDictation = 3 };

std::optional<FnUsage> fnUsageFromRawValue(std::int64_t raw);

// Linux gives fn no function of its own that we could read, so this is always doNothing.
std::optional<FnUsage> currentFnUsage();

// The layouts the user can switch between; 1 when they cannot be read.
int selectableKeyboardInputSourceCount(const KeyboardLayouts &layouts);

// The physical key behind a dictation key: the command key is the right Super key, the option
// keys are the Alt keys, the control keys the Control keys. Nothing for fn, which X11 never delivers.
std::optional<ModifierKey> modifierKeyFor(DictationKey key);
// The dictation key a physical modifier key stands for.
DictationKey dictationKeyFor(ModifierKey key);

// Whether the dictation key is held now: its own key is down, or its kind of modifier is held.
// Never for fn.
bool isDictationKeyHeld(const KeyState &state, DictationKey key);

// The label drawn on the key's key cap ("Alt" for both Alt keys) and its full name, in the words
// of a Linux keyboard; fn is named as what it is here, unavailable.
QString dictationKeySymbol(DictationKey key);
QString dictationKeyDisplayName(DictationKey key);
// The label of a key cap that stands without the key's name beside it: the side too ("Right
// Ctrl"), since "Ctrl" alone would let a user hold the other one; "fn" for fn.
QString dictationKeyBadgeLabel(DictationKey key);

}  // namespace sorvin
