#pragma once

#include "platform/KeyCodeMap.h"
#include "platform/MainQueue.h"

#include <map>

namespace sorvin::test {

// The key codes of a common X keyboard (evdev, US layout) named as the X backend names them;
// every code not listed is an ordinary key.
class FakeKeyCodeMap final : public KeyCodeMap {
public:
    static constexpr std::uint32_t escape = 9, a = 38, controlL = 37, controlR = 105, altL = 64, altR = 108,
                                   superL = 133, superR = 134, shiftL = 50, shiftR = 62, capsLock = 66, levelShift = 92,
                                   f5 = 71;

    std::map<std::uint32_t, IdentifiedKey> keys{
        {controlL, {IdentifiedKey::Role::dictationCandidate, ModifierKey::leftControl}},
        {controlR, {IdentifiedKey::Role::dictationCandidate, ModifierKey::rightControl}},
        {altL, {IdentifiedKey::Role::dictationCandidate, ModifierKey::leftAlt}},
        {altR, {IdentifiedKey::Role::dictationCandidate, ModifierKey::rightAlt}},
        {superR, {IdentifiedKey::Role::dictationCandidate, ModifierKey::rightSuper}},
        {superL, {IdentifiedKey::Role::leftSuper, std::nullopt}},
        {shiftL, {IdentifiedKey::Role::shift, std::nullopt}},
        {shiftR, {IdentifiedKey::Role::shift, std::nullopt}},
        {capsLock, {IdentifiedKey::Role::capsLock, std::nullopt}},
        {levelShift, {IdentifiedKey::Role::otherModifier, std::nullopt}},
    };

    IdentifiedKey identify(std::uint32_t code) const override
    {
        SORVIN_MAIN_THREAD_ONLY();
        const auto it = keys.find(code);
        return it == keys.end() ? IdentifiedKey{} : it->second;
    }
};

}  // namespace sorvin::test
