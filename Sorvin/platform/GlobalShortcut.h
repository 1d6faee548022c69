#pragma once

// A key combination taken system-wide: pressing it anywhere runs one action of ours.
// Main thread only.

#include "platform/Result.h"

#include <QString>
#include <Qt>

#include <functional>
#include <optional>

namespace sorvin {

// A key with the modifiers that must be held, in Qt's terms (`key` is a Qt::Key; Meta is the
// Super/Windows key).
struct KeyCombination {
    int key = 0;
    Qt::KeyboardModifiers modifiers;

    // Portable text such as "Ctrl+Alt+D", the form stored in user defaults.
    QString toText() const;
    // Nothing for text that does not name exactly one key with modifiers.
    static std::optional<KeyCombination> fromText(const QString &text);
    // Text for people, in the desktop's own words.
    QString displayText() const;

    bool operator==(const KeyCombination &other) const
    {
        return key == other.key && modifiers == other.modifiers;
    }
};

class GlobalShortcut {
public:
    virtual ~GlobalShortcut() = default;

    // Takes `combination` (replacing any combination taken before); `pressed` then runs on the
    // main thread once per press, never for key repeats. An error when the combination cannot be
    // taken, for example because another program holds it; nothing is taken then.
    virtual Status grab(const KeyCombination &combination, std::function<void()> pressed) = 0;
    virtual void release() = 0;
};

}  // namespace sorvin
