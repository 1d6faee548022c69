#include "pipeline/DictationKey.h"

namespace sorvin {

std::optional<FnUsage> fnUsageFromRawValue(std::int64_t raw)
{
    if (raw < 0 || raw > 3)
        return std::nullopt;
    return static_cast<FnUsage>(raw);
}

std::optional<FnUsage> currentFnUsage() { return FnUsage::doNothing; }

int selectableKeyboardInputSourceCount(const KeyboardLayouts &layouts)
{
    const int count = layouts.selectableLayoutCount();
    return count > 0 ? count : 1;
}

std::optional<ModifierKey> modifierKeyFor(DictationKey key)
{
    switch (key) {
    case DictationKey::fn:
        return std::nullopt;
    case DictationKey::rightCommand:
        return ModifierKey::rightSuper;
    case DictationKey::rightOption:
        return ModifierKey::rightAlt;
    case DictationKey::leftOption:
        return ModifierKey::leftAlt;
    case DictationKey::leftControl:
        return ModifierKey::leftControl;
    case DictationKey::rightControl:
        return ModifierKey::rightControl;
    }
    return std::nullopt;
}

bool isDictationKeyHeld(const KeyState &state, DictationKey key)
{
    const auto physical = modifierKeyFor(key);
    if (!physical)
        return false;
    return state.isDown(*physical) || (state.heldKinds() & kindBit(kindOf(*physical))) != 0;
}

}  // namespace sorvin
