/*
 * Ties the stored dictation key to the keyboard: it turns the choice into a physical modifier key
 * and back, tells whether that key is held, and gives the words drawn for it. The held test goes
 * through modifierKeyFor, whose empty answer for fn is what makes fn never count as held. Nothing
 * here keeps state; the keyboard's condition comes in as a KeyState or KeyboardLayouts argument.
 */
#include "dictation/DictationKey.h"

namespace sorvin {

std::optional<FnUsage> fnUsageFromRawValue(std::int64_t raw)
{
    // The range is tested before the cast, so a stored 3 gives startDictation while -1 or 4 gives
    // nullopt. The bound follows FnUsage by hand: a new enumerator needs it raised.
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

DictationKey dictationKeyFor(ModifierKey key)
{
    switch (key) {
    case ModifierKey::rightSuper:
        return DictationKey::rightCommand;
    case ModifierKey::rightAlt:
        return DictationKey::rightOption;
    case ModifierKey::leftAlt:
        return DictationKey::leftOption;
    case ModifierKey::leftControl:
        return DictationKey::leftControl;
    case ModifierKey::rightControl:
        return DictationKey::rightControl;
    }
    // A modifier without a case above lands on rightControl, so mapping there and back is exact
    // just for the five keys listed.
    return DictationKey::rightControl;
}

bool isDictationKeyHeld(const KeyState &state, DictationKey key)
{
    const auto physical = modifierKeyFor(key);
    if (!physical)
        return false;
    // The second test goes by kind, so another key of the same kind also counts as held.
    return state.isDown(*physical) || (state.heldKinds() & kindBit(kindOf(*physical))) != 0;
}

QString dictationKeySymbol(DictationKey key)
{
    switch (key) {
    case DictationKey::fn:
        return QStringLiteral("fn");
    case DictationKey::rightCommand:
        return QStringLiteral("Super");
    case DictationKey::rightOption:
    case DictationKey::leftOption:
        return QStringLiteral("Alt");
    case DictationKey::leftControl:
    case DictationKey::rightControl:
        return QStringLiteral("Ctrl");
    }
    return {};
}

QString dictationKeyBadgeLabel(DictationKey key)
{
    // The display name of fn carries the X11 note, so the cap takes the bare symbol instead.
    return key == DictationKey::fn ? dictationKeySymbol(key) : dictationKeyDisplayName(key);
}

QString dictationKeyDisplayName(DictationKey key)
{
    switch (key) {
    case DictationKey::fn:
        return QStringLiteral("fn (not available on X11)");
    case DictationKey::rightCommand:
        return QStringLiteral("Right Super");
    case DictationKey::rightOption:
        return QStringLiteral("Right Alt");
    case DictationKey::leftOption:
        return QStringLiteral("Left Alt");
    case DictationKey::leftControl:
        return QStringLiteral("Left Ctrl");
    case DictationKey::rightControl:
        return QStringLiteral("Right Ctrl");
    }
    return {};
}

}  // namespace sorvin
