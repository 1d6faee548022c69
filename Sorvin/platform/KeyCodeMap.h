#pragma once

// What a key of the keyboard is, found from the code the window system gives it (on X11 the
// key code of a key event) on the keymap the dictation-key monitor reads. Main thread only.

#include "platform/KeyEventTap.h"

#include <cstdint>
#include <optional>

namespace sorvin {

struct IdentifiedKey {
    enum class Role {
        dictationCandidate,  // one of the keys a dictation key can be (`modifier` says which)
        leftSuper,           // the desktop's shortcut key
        shift,
        capsLock,
        characterShift,      // a key that types characters on this layout: AltGr, Mode_switch
        otherModifier,       // other level shifts, Meta, Hyper, Num Lock
        ordinary,            // every key that is no modifier
    };
    Role role = Role::ordinary;
    std::optional<ModifierKey> modifier;

    bool isModifier() const { return role != Role::ordinary; }
    bool operator==(const IdentifiedKey &) const = default;
};

class KeyCodeMap {
public:
    virtual ~KeyCodeMap() = default;
    virtual IdentifiedKey identify(std::uint32_t nativeKeyCode) const = 0;
};

}  // namespace sorvin
