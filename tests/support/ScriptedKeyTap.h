#pragma once

#include "platform/GlobalShortcut.h"
#include "platform/KeyEventTap.h"
#include "platform/MainQueue.h"

#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace sorvin::test {

// A key tap driven by the test: presses and releases of modifier keys become flags-changed
// events carrying the kinds still held (as the X backend reports them), other keys key-down
// events. It can refuse to start and lose its connection.
class ScriptedKeyTap final : public KeyEventTap {
public:
    Status start(Handler handler) override;
    void stop() override;
    bool isRunning() const override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return m_running && !m_disconnected;
    }
    bool hasKey(ModifierKey key) const override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return !m_missing.contains(key);
    }

    void press(ModifierKey key, double t);
    void release(ModifierKey key, double t);
    // A modifier of ours the monitor does not name (a Shift key).
    void pressShift(double t);
    void releaseShift(double t);
    void typeKey(double t, bool repeat = false);
    // The desktop's shortcut for the dictation key: triggerDown, triggerUp or triggerToggle.
    void trigger(KeyTapEvent::Type type, double t);

    std::optional<Error> failStart;  // the next starts fail with this
    void disconnect() { m_disconnected = true; }
    void removeFromKeymap(ModifierKey key) { m_missing.insert(key); }
    int startCount() const { return m_starts; }

private:
    void flagsChanged(std::optional<ModifierKey> key, double t);

    Handler m_handler;
    bool m_running = false;
    bool m_disconnected = false;
    int m_starts = 0;
    std::multiset<ModifierKind> m_heldKinds;
    std::set<ModifierKey> m_missing;
};

// The keyboard state, set by the test.
class FakeKeyState final : public KeyState {
public:
    bool isDown(ModifierKey key) const override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return down.contains(key);
    }
    ModifierKinds heldKinds() const override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return kinds;
    }

    std::set<ModifierKey> down;
    ModifierKinds kinds = 0;
};

// A global shortcut whose combinations another "program" may hold; the test presses it.
class FakeGlobalShortcut final : public GlobalShortcut {
public:
    Status grab(const KeyCombination &combination, std::function<void()> pressed) override;
    void release() override;

    // Runs the action of the taken combination, as a key press would; false when none is taken.
    bool press();

    std::optional<KeyCombination> taken;
    std::vector<KeyCombination> heldElsewhere;

private:
    std::function<void()> m_pressed;
};

}  // namespace sorvin::test
