#include "app/BackendChoices.h"

namespace sorvin {

namespace {

const QString globalShortcutsPortal = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

BackendChoice<KeyBackend> chooseKey(const SessionFacts &facts)
{
    if (!facts.isWayland())
        return {KeyBackend::x11Tap, QStringLiteral("X11 tap"), {}};
    const QString family = desktopFamily(facts);
    // KWin lets X11 apps hear modifiers: the bare key works as in an X11 session.
    if (facts.isDesktop(QStringLiteral("KDE")) && facts.x11AppsHearModifiers())
        return {KeyBackend::x11Tap, QStringLiteral("X11 tap"), QStringLiteral("KDE lets X11 apps hear modifiers")};
    if (facts.portalVersion(globalShortcutsPortal))
        return {KeyBackend::globalShortcutsPortal, QStringLiteral("GlobalShortcuts portal"), family};
    if (facts.isDesktop(QStringLiteral("GNOME")))
        return {KeyBackend::gnomeCustomShortcut, QStringLiteral("custom shortcut running sorvin --dictation-key toggle"),
                QStringLiteral("GNOME without the GlobalShortcuts portal")};
    return {KeyBackend::compositorBindings, QStringLiteral("compositor bindings running sorvin --dictation-key"),
            family.isEmpty() ? QStringLiteral("no GlobalShortcuts portal") : family};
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

}  // namespace

QString desktopFamily(const SessionFacts &facts)
{
    for (const char *known : {"KDE", "GNOME", "sway", "Hyprland"}) {
        if (facts.isDesktop(QLatin1String(known)))
            return QLatin1String(known);
    }
    return facts.desktops.isEmpty() ? QString() : facts.desktops.constFirst();
}

QStringList BackendChoices::logLines() const { return {key.logLine("key"), frontApp.logLine("app in front")}; }

BackendChoices chooseBackends(const SessionFacts &facts)
{
    BackendChoices choices;
    choices.key = chooseKey(facts);
    choices.frontApp = chooseFrontApp(facts);
    return choices;
}

}  // namespace sorvin
