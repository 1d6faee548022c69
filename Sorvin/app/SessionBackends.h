#pragma once

#include "app/BackendChoices.h"
#include "app/BackendFacts.h"
#include "platform/Clock.h"
#include "platform/GlobalShortcut.h"
#include "platform/KeyEventTap.h"
#include "platform/KeySynthesizer.h"
#include "platform/Pasteboard.h"
#include "platform/linux/desktops/ActiveWindowFeed.h"

#include <QDBusConnection>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvin {

// How each backend that depends on the session is opened; each gives null where it could not
// be opened. `linuxBackendOpeners` opens the real ones; tests give doubles.
struct BackendOpeners {
    std::function<std::unique_ptr<Pasteboard>()> dataControl;
    std::function<std::unique_ptr<KeySynthesizer>()> remoteDesktopKeys;
    std::function<std::unique_ptr<KeySynthesizer>()> virtualKeyboard;
    std::function<std::unique_ptr<KeyEventTap>()> globalShortcutsPortal;
    // The compositor's own word on the window in front (KWin's script, sway's IPC): null where
    // it is not live.
    std::function<std::unique_ptr<ActiveWindowFeed>(FrontAppSource)> compositorFeed;
    // The accessibility bus's focus, which leads where the compositor tells nothing.
    std::function<std::unique_ptr<ActiveWindowFeed>(bool leading)> accessibilityFeed;
    // In a Wayland session: whether an XWayland window has the focus (its keys go through XTest).
    std::function<bool()> xwaylandHasFocus;
    // In a Wayland session: the compositor bridges the X11 clipboard to Wayland windows.
    std::function<void()> bridgeX11Clipboard;
};

class QtPasteboard;

// The real backends on the session bus `bus`; `fallbackTrigger` is the combination proposed to
// the desktop for its shortcut; `x11Clipboard`, where given, is bridged in a Wayland session.
BackendOpeners linuxBackendOpeners(QDBusConnection bus, Clock &clock, QString swaySocket,
                                   std::function<std::optional<KeyCombination>()> fallbackTrigger, QtPasteboard *x11Clipboard = nullptr);

// What every session has: the X11 backends (in a Wayland session for XWayland's windows).
struct X11Backends {
    Pasteboard &clipboard;
    KeySynthesizer &keys;
    KeyEventTap &keyTap;
};

// The session's backends, built in one place from the choice: where a chosen one does not open,
// its role falls back the one way it has, and `built()` says what was built and why. The log
// names those, never a backend that did not open.
class SessionBackends {
public:
    static SessionBackends build(const BackendChoices &chosen, X11Backends x11, const BackendOpeners &open);
    SessionBackends(SessionBackends &&) = default;
    SessionBackends &operator=(SessionBackends &&) = delete;
    ~SessionBackends();

    // Role by role what was built: the choice, where a backend did not open what stands in.
    const BackendChoices &built() const { return m_built; }
    // What the application is told of them.
    BackendFacts facts() const;
    Pasteboard &pasteboard() const { return *m_pasteboard; }
    KeySynthesizer &keys() const { return *m_keys; }
    KeyEventTap &keyTap() const { return *m_keyTap; }
    // The sources of the window in front, leading one first; none in an X11 session (its window
    // manager tells). Taken once, by the workspace.
    std::vector<std::unique_ptr<ActiveWindowFeed>> takeFrontAppFeeds() { return std::move(m_frontAppFeeds); }

    // The feeds for `chosen` alone, with what leads among them.
    static std::vector<std::unique_ptr<ActiveWindowFeed>> frontAppFeeds(const BackendChoices &chosen, const BackendOpeners &open,
                                                                        BackendChoice<FrontAppSource> &built);

private:
    SessionBackends(X11Backends x11, BackendChoices chosen);
    void buildClipboard(const BackendOpeners &open);
    void buildKeys(X11Backends x11, const BackendOpeners &open);
    void buildKeyTap(const BackendOpeners &open);

    BackendChoices m_built;
    std::unique_ptr<Pasteboard> m_dataControl;
    std::unique_ptr<KeySynthesizer> m_waylandKeys;
    std::unique_ptr<KeyEventTap> m_portalKeyTap;
    std::vector<std::unique_ptr<ActiveWindowFeed>> m_frontAppFeeds;
    Pasteboard *m_pasteboard;
    KeySynthesizer *m_keys;
    KeyEventTap *m_keyTap;
};

}  // namespace sorvin
