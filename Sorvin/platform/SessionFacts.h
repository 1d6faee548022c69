#pragma once

#include "platform/DesktopSession.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace sorvin {

// What the session offers, read once at start: the ground each backend is chosen on. A plain
// value, so a choice made from it can be tested with any session written down in a table.
struct SessionFacts {
    // What KWin lets X11 apps hear of keys typed into other windows (kwinrc [Xwayland]
    // XwaylandEavesdrops). `unset` is KWin's default, which lets them hear none.
    enum class Eavesdrops { unset, none, modifiers, combinations, all };

    DesktopSession::Kind kind = DesktopSession::Kind::x11;
    // XDG_CURRENT_DESKTOP, in its order ("ubuntu:GNOME" gives {"ubuntu", "GNOME"}).
    QStringList desktops;
    // The compositor's advertised globals: interface name -> version. Empty outside Wayland or
    // when the compositor could not be reached.
    std::map<QString, quint32> waylandGlobals;
    // The desktop portal's interfaces on the session bus -> their `version` property (0 when the
    // interface does not say).
    std::map<QString, quint32> portals;
    Eavesdrops xwaylandEavesdrops = Eavesdrops::unset;
    // GNOME Shell's major version (org.gnome.Shell's ShellVersion "43.9" gives 43); none where no
    // shell answers.
    std::optional<int> gnomeShellVersion;

    bool isWayland() const { return kind == DesktopSession::Kind::wayland; }
    // Whether XDG_CURRENT_DESKTOP names `name` (case-insensitive), e.g. "KDE", "GNOME", "sway".
    bool isDesktop(const QString &name) const { return desktops.contains(name, Qt::CaseInsensitive); }
    std::optional<quint32> globalVersion(const QString &interface) const
    {
        const auto it = waylandGlobals.find(interface);
        return it == waylandGlobals.end() ? std::nullopt : std::optional<quint32>(it->second);
    }
    std::optional<quint32> portalVersion(const QString &interface) const
    {
        const auto it = portals.find(interface);
        return it == portals.end() ? std::nullopt : std::optional<quint32>(it->second);
    }
    // Whether the RemoteDesktop portal can keep the desktop's consent for the next start (restore
    // tokens came with version 2): where it cannot, GNOME asks at each start.
    bool remoteDesktopKeepsConsent() const
    {
        return portalVersion(QStringLiteral("org.freedesktop.portal.RemoteDesktop")).value_or(0) >= 2;
    }
    // KWin passes modifier presses to X11 apps, so the X11 key tap hears a bare modifier.
    bool x11AppsHearModifiers() const
    {
        return xwaylandEavesdrops == Eavesdrops::modifiers || xwaylandEavesdrops == Eavesdrops::combinations ||
               xwaylandEavesdrops == Eavesdrops::all;
    }
};

}  // namespace sorvin
