#pragma once

#include "platform/FrontAppSource.h"
#include "platform/SessionFacts.h"

#include <QString>
#include <QStringList>

namespace sorvin {

// One backend taken for a role, and why: "key: GlobalShortcuts portal (KDE)".
template <class Backend>
struct BackendChoice {
    Backend backend{};
    QString name;    // what the log calls the backend
    QString reason;  // why this session gets it; empty where nothing needs saying
    QString logLine(const char *role) const
    {
        return reason.isEmpty() ? QStringLiteral("%1: %2").arg(QLatin1String(role), name)
                                : QStringLiteral("%1: %2 (%3)").arg(QLatin1String(role), name, reason);
    }
};

// How the dictation key is heard.
enum class KeyBackend {
    // XInput2 on the X server: every key in an X11 session; in a Wayland session what the
    // compositor passes to XWayland (on KDE with XwaylandEavesdrops, the modifiers).
    x11Tap,
    // The desktop's GlobalShortcuts portal: one hold shortcut the desktop binds.
    globalShortcutsPortal,
    // The compositor's own key bindings run `sorvin --dictation-key down|up`; the X11 tap still
    // hears the key over XWayland windows.
    compositorBindings,
    // GNOME 43–47: a custom shortcut, which runs a command on the press only, toggles hands-free.
    gnomeCustomShortcut,
};

// How the paste chord reaches the window in front.
enum class TextBackend {
    // XTest: every window in an X11 session; in a Wayland session the XWayland windows only.
    xtest,
    // The RemoteDesktop portal's keyboard (GNOME, KDE), with the desktop's consent; XTest while an
    // XWayland window has the focus.
    remoteDesktopPortal,
    // The virtual keyboard protocol (wlroots: sway, Hyprland); XTest for XWayland windows.
    virtualKeyboard,
    // No way into Wayland windows: XTest for XWayland windows, the copy fallback elsewhere.
    xwaylandOnly,
};

// Where the dictated text is put for the paste, and the user's clipboard put back.
enum class ClipboardBackend {
    x11,              // the X11 CLIPBOARD
    x11Bridged,       // the X11 CLIPBOARD, which the compositor bridges to Wayland windows
    waylandDataControl,  // the Wayland clipboard through wlr data-control
};

// Every backend chosen for this session, one field per role. A role added later gets its own
// enumeration and field, chosen in chooseBackends from the same facts.
struct BackendChoices {
    bool wayland = false;
    QString desktop;  // desktopFamily of the session
    BackendChoice<KeyBackend> key;
    BackendChoice<FrontAppSource> frontApp;
    BackendChoice<TextBackend> text;
    BackendChoice<ClipboardBackend> clipboard;
    // The text goes through a RemoteDesktop portal that cannot keep the desktop's consent (restore
    // tokens came with its version 2): the desktop asks at each start.
    bool consentAtEachStart = false;

    // One log line per role.
    QStringList logLines() const;
};

// The choice for a session, a pure function of what the probe found.
BackendChoices chooseBackends(const SessionFacts &facts);

// The desktop family as the texts and the log name it: "KDE", "GNOME", "sway", "Hyprland", or
// the first name XDG_CURRENT_DESKTOP gives.
QString desktopFamily(const SessionFacts &facts);

}  // namespace sorvin
