#pragma once

#include "platform/GlobalShortcut.h"
#include "platform/Published.h"
#include "platform/Result.h"
#include "platform/UserDefaults.h"

#include <QString>

#include <functional>
#include <optional>

namespace sorvin {

// The user-assignable shortcut "toggleDictation": no combination until the user assigns one in
// the settings; pressing it runs the action (the monitor's hands-free toggle) on the main thread.
// The combination is kept in user defaults under a key of its own.
class FallbackShortcut {
public:
    static constexpr const char *name = "toggleDictation";
    static constexpr const char *defaultsKey = "toggleDictationShortcut";

    // Who takes the combination's keys. Where the dictation key is the desktop's own shortcut (a
    // GlobalShortcuts portal), the combination is what Sorvin proposes to the desktop for that
    // shortcut, and the desktop takes the keys. Grabbed here as well, over X windows the one
    // press would be heard twice (a hold and a hands-free toggle), and before the desktop has
    // bound it as a toggle alone, leaving the microphone on under a press meant as a hold. There
    // the combination is only kept.
    enum class Keys { grabbedHere, takenByDesktop };

    // Takes the stored combination, if any. A combination that cannot be taken now (another
    // program holds it) stays assigned and shows in `lastError`.
    FallbackShortcut(GlobalShortcut &backend, UserDefaults &defaults, std::function<void()> action, Keys keys = Keys::grabbedHere);
    FallbackShortcut(const FallbackShortcut &) = delete;
    FallbackShortcut &operator=(const FallbackShortcut &) = delete;
    ~FallbackShortcut();

    std::optional<KeyCombination> combination() const { return m_combination; }
    Keys keys() const { return m_keys; }

    // Assigns a combination, or clears it with nothing. A combination that cannot be taken is
    // refused with its error: the one assigned before stays assigned and working.
    Status setCombination(std::optional<KeyCombination> combination);

    // While paused the combination is let go (it stays assigned), so that a recorder can see its
    // keys; assigning one while paused checks it can be taken, then lets it go again.
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }

    // The last failure to take the combination; empty while it works or none is assigned.
    Published<QString> lastError;

private:
    Status take(const KeyCombination &combination);
    void release();

    GlobalShortcut &m_backend;
    Keys m_keys;
    UserDefaults &m_defaults;
    std::function<void()> m_action;
    std::optional<KeyCombination> m_combination;
    bool m_paused = false;
};

}  // namespace sorvin
