#pragma once

#include "dictation/DictationKey.h"
#include "pipeline/HotkeyStateMachine.h"
#include "platform/KeyEventTap.h"

#include <QString>

#include <functional>

namespace sorvin {

// Watches the dictation key system-wide through a listen-only key tap, feeds its presses and
// releases to a HotkeyStateMachine and reports the effects. It never takes a key from anyone.
// One instance, main thread only.
//
// A capture the monitor has begun is always ended by it: when the monitor stops (a failed health
// check) or its machine is reset (the key changes, key recording begins), a push-to-talk capture
// is reported cancelled and a hands-free one committed, so the microphone never stays on. One
// begun by a key command outlives a stop while the commands are still heard: its `up` or toggle
// comes that way, so retrying a main way that is down never cuts it short.
//
// Wiring by the owner: `onEffect` → the controller's handleEffect; the setting dictationKey →
// setKey; shortcutCaptureActive → setSuspended; the controller's stop request (the pill's stop
// button) → stopHandsFree; its capture refusal → captureRefused; the fallback shortcut →
// toggleHandsFree.
class DictationKeyMonitor {
public:
    using Effect = HotkeyStateMachine::Effect;
    // The controller's side: one effect, and whether the machine is now hands-free.
    using EffectHandler = std::function<void(Effect effect, bool handsFree)>;

    explicit DictationKeyMonitor(KeyEventTap &tap);
    DictationKeyMonitor(const DictationKeyMonitor &) = delete;
    DictationKeyMonitor &operator=(const DictationKeyMonitor &) = delete;
    ~DictationKeyMonitor();

    EffectHandler onEffect;
    // While set, the next press of the key (or of the desktop's shortcut standing for it) is
    // handed to it instead of starting a dictation: the windows' "Test the key". Cleared once used.
    std::function<void()> onPressForTest;
    // Where only the desktop's way reaches Wayland windows (its shortcut, a binding's command),
    // the test passes only through it: the key heard by Sorvin's own X window proves nothing.
    bool testHearsOnlyTriggers = false;
    // Every other key press (true) and every click (false) the tap sees: the user touched the
    // app in front.
    std::function<void(bool key)> onUserInput;
    // The tap stopped, or may start again, by itself (a desktop service gone or back, a refusal).
    std::function<void()> onTapChanged;
    // Whether the process may watch the keyboard. X11 asks no permission, so by default it may.
    std::function<bool()> isTrusted = [] { return true; };

    DictationKey key() const { return m_key; }
    // Follows the setting; a different key resets the machine and the held state.
    void setKey(DictationKey key);

    bool isSuspended() const { return m_suspended; }
    // Follows key recording in the settings; starting to record resets the machine.
    void setSuspended(bool suspended);

    const HotkeyStateMachine &machine() const { return m_machine; }
    bool keyWasDown() const { return m_keyWasDown; }
    // Held through the desktop's shortcut standing for the key (a portal's, a binding's command),
    // which the keyboard state never shows.
    bool isHeldByTrigger() const { return m_keyWasDown && m_heldByTrigger; }
    bool isRunning() const { return m_running; }
    // Why the last start failed; empty after a successful one.
    QString lastStartError() const { return m_lastStartError; }
    // Whether the last start failed for want of trust rather than in the key tap.
    bool lastStartLackedTrust() const { return m_lastStartLackedTrust; }

    // Whether `key` can be watched at all: fn never on X11, others when the keymap has them.
    bool isKeyAvailable(DictationKey key) const;

    bool start();
    bool checkHealth();
    void stop();

    // The fallback shortcut: starts or ends a hands-free dictation without the key.
    void toggleHandsFree();

    // The pill's stop button: ends a hands-free dictation, whatever state the machine is in
    // (it may have been reset under a running dictation).
    void stopHandsFree();

    // The controller did not honour an effect or the dictation failed: back to rest without
    // reporting anything (nothing is recording). `keyWasDown` is kept: the key may still be held.
    void captureRefused();

    // Back to rest, ending a capture in progress (reported as above).
    void resetMachine();

    void handleEvent(const KeyTapEvent &event);

private:
    void report(Effect effect);
    void pressOrRelease(bool press, double timestamp, bool fromCommand);
    void endOpenCapture();

    KeyEventTap &m_tap;
    DictationKey m_key = DictationKey::fn;
    bool m_suspended = false;
    HotkeyStateMachine m_machine;
    bool m_keyWasDown = false;
    bool m_heldByTrigger = false;  // the held state came from a trigger, not the key itself
    bool m_running = false;
    bool m_tapStarted = false;
    bool m_pressFromCommand = false;  // the last press or toggle came through a key command
    QString m_lastStartError;
    bool m_lastStartLackedTrust = false;
};

}  // namespace sorvin
