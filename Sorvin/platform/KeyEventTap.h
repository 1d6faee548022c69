#pragma once

// A listen-only, system-wide watch of the keyboard: it sees every key press without taking any
// key from the app that receives it. Main thread only; events arrive on the main thread.

#include "platform/Result.h"

#include <QString>

#include <functional>
#include <optional>

namespace sorvin {

// The modifier keys a dictation key can be, by position. Backends find them on the current
// keymap, never by fixed key codes.
enum class ModifierKey { leftControl, rightControl, leftAlt, rightAlt, rightSuper };

// Kinds of modifier held. Either key of a pair sets its kind, so releasing one of two held keys
// of a kind leaves the kind set.
enum class ModifierKind : unsigned {
    shift = 1u << 0,
    control = 1u << 1,
    alt = 1u << 2,
    super = 1u << 3,
    capsLock = 1u << 4,
    other = 1u << 5,  // level shifts, hyper, num lock
};
using ModifierKinds = unsigned;  // ModifierKind bits

inline constexpr ModifierKinds kindBit(ModifierKind k) { return static_cast<unsigned>(k); }

// The kind a modifier key sets while held.
inline constexpr ModifierKind kindOf(ModifierKey key)
{
    switch (key) {
    case ModifierKey::leftControl:
    case ModifierKey::rightControl:
        return ModifierKind::control;
    case ModifierKey::leftAlt:
    case ModifierKey::rightAlt:
        return ModifierKind::alt;
    case ModifierKey::rightSuper:
        return ModifierKind::super;
    }
    return ModifierKind::other;
}

struct KeyTapEvent {
    enum class Type {
        flagsChanged,  // a modifier key went down or up
        keyDown,       // any other key went down, repeats included
        // The desktop's own shortcut that stands for the dictation key (a portal's, or a
        // compositor binding running `sorvin --dictation-key`) went down or up, or asks to start
        // or end a hands-free dictation. Whichever key the setting names.
        triggerDown,
        triggerUp,
        triggerToggle,
        pointerDown,  // a pointer button went down (a click; not the wheel)
    };
    Type type = Type::keyDown;
    // flagsChanged: which of our keys changed; none for modifiers we do not name (shift, ...).
    std::optional<ModifierKey> key;
    // flagsChanged: the kinds held once this event has happened.
    ModifierKinds held = 0;
    bool isRepeat = false;
    // Seconds on the event source's own clock (the X server's time); only differences count.
    double timestamp = 0;
    // Came through a `sorvin --dictation-key` command, which goes on being heard once the tap has
    // stopped (see hearsCommandsWhenStopped): a capture one began, a later one can end.
    bool fromCommand = false;
};

class KeyEventTap {
public:
    using Handler = std::function<void(const KeyTapEvent &)>;

    virtual ~KeyEventTap() = default;

    // Starts delivering events to `handler`. An error says why the keyboard cannot be watched.
    virtual Status start(Handler handler) = 0;
    virtual void stop() = 0;
    // Started and still connected to its event source.
    virtual bool isRunning() const = 0;
    // Whether `key` exists on the current keymap (a layout may lack, say, a right Alt).
    virtual bool hasKey(ModifierKey key) const = 0;
    // Whether the key commands still reach the handler after stop() (they outlive the main way).
    virtual bool hearsCommandsWhenStopped() const { return false; }
    // Where the desktop binds the key itself (a portal's shortcut), the combination it bound, in
    // its own words ("Ctrl+Alt+D"); empty where the key is heard as it is.
    virtual QString desktopTrigger() const { return {}; }
    // `changed` is called when the tap stops, or may start again, by itself (a desktop service
    // that went away or came back, a refusal), so the owner need not wait for its next health
    // check. Taps that only stop when told ignore it.
    virtual void setChangeHandler(std::function<void()> changed) { (void)changed; }
};

// The keyboard's state as the event source sees it now, for "is the key still held".
class KeyState {
public:
    virtual ~KeyState() = default;

    virtual bool isDown(ModifierKey key) const = 0;
    virtual ModifierKinds heldKinds() const = 0;
};

}  // namespace sorvin
