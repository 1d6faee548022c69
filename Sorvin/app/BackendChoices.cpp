#include "app/BackendChoices.h"

namespace sorvin {

namespace {

const QString globalShortcutsPortal = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// GNOME Shell binds GlobalShortcuts from 48 on.
constexpr int kFirstGnomeWithShortcuts = 48;

// A GNOME Shell that says its version and is older than 48.
bool gnomeBeforeItsOwnShortcuts(const SessionFacts &facts)
{
    return facts.isDesktop(QStringLiteral("GNOME")) && facts.gnomeShellVersion && *facts.gnomeShellVersion < kFirstGnomeWithShortcuts;
}

// Whether the session's GlobalShortcuts portal is the desktop's own. xdg-desktop-portal 1.16
// hands an interface no backend of this desktop offers to any installed one as a last resort: on
// sway or GNOME 43, KDE's, which binds nothing there and refuses the session.
bool desktopBindsPortalShortcuts(const SessionFacts &facts)
{
    if (gnomeBeforeItsOwnShortcuts(facts))
        return false;
    for (const char *desktop : {"KDE", "GNOME", "Hyprland"}) {
        if (facts.isDesktop(QLatin1String(desktop)))
            return true;
    }
    return false;
}

BackendChoice<KeyBackend> chooseKey(const SessionFacts &facts)
{
    if (!facts.isWayland())
        return {KeyBackend::x11Tap, QStringLiteral("X11 tap"), {}};
    const QString family = desktopFamily(facts);
    // KWin lets X11 apps hear modifiers: the bare key works as in an X11 session.
    if (facts.isDesktop(QStringLiteral("KDE")) && facts.x11AppsHearModifiers())
        return {KeyBackend::x11Tap, QStringLiteral("X11 tap"), QStringLiteral("KDE lets X11 apps hear modifiers")};
    if (facts.portalVersion(globalShortcutsPortal) && desktopBindsPortalShortcuts(facts))
        return {KeyBackend::globalShortcutsPortal, QStringLiteral("GlobalShortcuts portal"), family};
    if (facts.isDesktop(QStringLiteral("GNOME")))
        return {KeyBackend::gnomeCustomShortcut, QStringLiteral("custom shortcut running sorvin --dictation-key toggle"),
                gnomeBeforeItsOwnShortcuts(facts)
                    ? QStringLiteral("GNOME %1 binds no GlobalShortcuts of its own").arg(*facts.gnomeShellVersion)
                    : QStringLiteral("GNOME without the GlobalShortcuts portal")};
    return {KeyBackend::compositorBindings, QStringLiteral("compositor bindings running sorvin --dictation-key"),
            family.isEmpty() ? QStringLiteral("no GlobalShortcuts portal of the desktop's own") : family};
}

// Every Wayland session has the accessibility bus; KWin and sway also tell their own.
BackendChoice<FrontAppSource> chooseFrontApp(const SessionFacts &facts)
{
    if (!facts.isWayland())
        return {FrontAppSource::x11WindowManager, QStringLiteral("X11 window manager"), {}};
    if (facts.isDesktop(QStringLiteral("KDE")))
        return {FrontAppSource::kwinScript, QStringLiteral("KWin script"), QStringLiteral("KDE")};
    if (facts.isDesktop(QStringLiteral("sway")))
        return {FrontAppSource::swayIpc, QStringLiteral("sway IPC"), QStringLiteral("sway")};
    return {FrontAppSource::accessibilityBus, QStringLiteral("accessibility bus focus"), desktopFamily(facts)};
}

BackendChoice<TextBackend> chooseText(const SessionFacts &facts)
{
    if (!facts.isWayland())
        return {TextBackend::xtest, QStringLiteral("XTest"), {}};
    const QString family = desktopFamily(facts);
    const bool portalDesktop = facts.isDesktop(QStringLiteral("KDE")) || facts.isDesktop(QStringLiteral("GNOME"));
    if (!portalDesktop && facts.globalVersion(QStringLiteral("zwp_virtual_keyboard_manager_v1")))
        return {TextBackend::virtualKeyboard, QStringLiteral("virtual keyboard"), family};
    if (facts.portalVersion(QStringLiteral("org.freedesktop.portal.RemoteDesktop")))
        return {TextBackend::remoteDesktopPortal, QStringLiteral("RemoteDesktop portal"), family};
    return {TextBackend::xwaylandOnly, QStringLiteral("XTest into XWayland windows only"),
            QStringLiteral("the compositor lets no keys into Wayland windows")};
}

BackendChoice<ClipboardBackend> chooseClipboard(const SessionFacts &facts)
{
    if (!facts.isWayland())
        return {ClipboardBackend::x11, QStringLiteral("X11 CLIPBOARD"), {}};
    // KWin hands an X11 client's clipboard to Wayland windows only while an X11 window is
    // active, so a Wayland window in front would paste the clipboard's old contents: on KDE too
    // the text goes through data-control (whose type names KWin 5.27 may garble: those are
    // left out when the user's clipboard is read).
    if (facts.globalVersion(QStringLiteral("zwlr_data_control_manager_v1")))
        return {ClipboardBackend::waylandDataControl, QStringLiteral("wlr data-control"), desktopFamily(facts)};
    return {ClipboardBackend::x11Bridged, QStringLiteral("X11 CLIPBOARD"), QStringLiteral("bridged to Wayland windows by the compositor")};
}

}  // namespace

QString desktopFamily(const SessionFacts &facts)
{
    for (const char *known : {"KDE", "GNOME", "sway", "Hyprland"}) {
        if (facts.isDesktop(QLatin1String(known)))
            return QLatin1String(known);
    }
    return facts.desktops.isEmpty() ? QString() : facts.desktops.constFirst();
}

QStringList BackendChoices::logLines() const
{
    return {key.logLine("key"), frontApp.logLine("app in front"), text.logLine("text"), clipboard.logLine("clipboard")};
}

BackendChoices chooseBackends(const SessionFacts &facts)
{
    BackendChoices choices;
    choices.wayland = facts.isWayland();
    choices.desktop = desktopFamily(facts);
    choices.key = chooseKey(facts);
    choices.frontApp = chooseFrontApp(facts);
    choices.text = chooseText(facts);
    choices.clipboard = chooseClipboard(facts);
    choices.consentAtEachStart = choices.text.backend == TextBackend::remoteDesktopPortal &&
                                 facts.portalVersion(QStringLiteral("org.freedesktop.portal.RemoteDesktop")).value_or(0) < 2;
    return choices;
}

}  // namespace sorvin
