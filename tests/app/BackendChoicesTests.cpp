// test-libs: sorvin_app sorvin_all
#include "app/BackendChoices.h"

#include <gtest/gtest.h>

using namespace sorvin;

namespace {

// Checks how the facts of a session decide the backends for the key, the app in front, the text
// and the clipboard, with no desktop needed. Each test fills a table of SessionFacts, gives each
// row to chooseBackends and compares both the chosen backend and its log line. The log lines are
// read by position, the key at 0, the app in front at 1, then text and clipboard, so a line added
// or moved in logLines() breaks tests that are not about it.
const QString shortcutsPortal = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// The portals map an interface name to its version, and leaving them out describes a session that
// offers none. The Wayland globals and the GNOME Shell version keep their defaults, so a test that
// depends on either must set it afterwards.
SessionFacts wayland(QStringList desktops, std::map<QString, quint32> portals = {},
                     SessionFacts::Eavesdrops eavesdrops = SessionFacts::Eavesdrops::unset)
{
    SessionFacts facts;
    facts.kind = DesktopSession::Kind::wayland;
    facts.desktops = std::move(desktops);
    facts.portals = std::move(portals);
    facts.xwaylandEavesdrops = eavesdrops;
    return facts;
}

// Adds a known shell version to a GNOME session. Rows built with wayland() alone leave the version
// at its default, and the "GNOME 48" row among them still expects the portal, so an unset version
// must not be treated as an old one.
SessionFacts gnomeShell(int version, std::map<QString, quint32> portals)
{
    SessionFacts facts = wayland({"GNOME"}, std::move(portals));
    facts.gnomeShellVersion = version;
    return facts;
}

}  // namespace

TEST(BackendChoices, TheKeyFollowsTheSession)
{
    using E = SessionFacts::Eavesdrops;
    // The session kind is left at its default, which the X11 row relies on. The portal is listed
    // to show that an X11 session takes the tap even when GlobalShortcuts is on offer.
    SessionFacts x11;
    x11.desktops = {"XFCE"};
    x11.portals = {{shortcutsPortal, 1}};
    struct Case {
        const char *name;
        SessionFacts facts;
        KeyBackend backend;
        const char *logLine;
    };
    // Many rows differ from a neighbour in one fact, which shows what decides. KDE with the same
    // portal gets the X11 tap for modifiers and all, but the portal for unset and none. GNOME with
    // the same portal changes between shell versions 47 and 48. An offered portal is not enough by
    // itself: sway and the empty desktop list have it at version 1 and still expect compositor
    // bindings.
    const std::vector<Case> cases = {
        {"an X11 session, portal or not", x11, KeyBackend::x11Tap, "key: X11 tap"},
        {"KDE whose X11 apps hear modifiers", wayland({"KDE"}, {{shortcutsPortal, 1}}, E::modifiers), KeyBackend::x11Tap,
         "key: X11 tap (KDE lets X11 apps hear modifiers)"},
        {"KDE letting X11 apps hear all keys", wayland({"KDE"}, {{shortcutsPortal, 1}}, E::all), KeyBackend::x11Tap,
         "key: X11 tap (KDE lets X11 apps hear modifiers)"},
        {"KDE with KWin's default", wayland({"KDE"}, {{shortcutsPortal, 1}}), KeyBackend::globalShortcutsPortal,
         "key: GlobalShortcuts portal (KDE)"},
        {"KDE hearing nothing", wayland({"KDE"}, {{shortcutsPortal, 1}}, E::none), KeyBackend::globalShortcutsPortal,
         "key: GlobalShortcuts portal (KDE)"},
        {"the setting counts on KDE only", wayland({"sway"}, {}, E::all), KeyBackend::compositorBindings,
         "key: compositor bindings running sorvin --dictation-key (sway)"},
        {"GNOME 48", wayland({"ubuntu", "GNOME"}, {{shortcutsPortal, 1}}), KeyBackend::globalShortcutsPortal,
         "key: GlobalShortcuts portal (GNOME)"},
        {"GNOME 43-47", wayland({"GNOME"}, {{"org.freedesktop.portal.RemoteDesktop", 2}}), KeyBackend::gnomeCustomShortcut,
         "key: custom shortcut running sorvin --dictation-key toggle (GNOME without the GlobalShortcuts portal)"},
        // xdg-desktop-portal 1.16 hands GNOME 43 KDE's GlobalShortcuts where KDE's backend is
        // installed; GNOME Shell binds them from 48 on.
        {"GNOME 43 offered another desktop's GlobalShortcuts", gnomeShell(43, {{shortcutsPortal, 1}}),
         KeyBackend::gnomeCustomShortcut,
         "key: custom shortcut running sorvin --dictation-key toggle (GNOME 43 binds no GlobalShortcuts of its own)"},
        {"GNOME 47 offered another desktop's GlobalShortcuts", gnomeShell(47, {{shortcutsPortal, 1}}),
         KeyBackend::gnomeCustomShortcut,
         "key: custom shortcut running sorvin --dictation-key toggle (GNOME 47 binds no GlobalShortcuts of its own)"},
        {"GNOME Shell 48 with its own", gnomeShell(48, {{shortcutsPortal, 1}}), KeyBackend::globalShortcutsPortal,
         "key: GlobalShortcuts portal (GNOME)"},
        {"Hyprland with its portal", wayland({"Hyprland"}, {{shortcutsPortal, 1}}), KeyBackend::globalShortcutsPortal,
         "key: GlobalShortcuts portal (Hyprland)"},
        {"Hyprland without it", wayland({"Hyprland"}), KeyBackend::compositorBindings,
         "key: compositor bindings running sorvin --dictation-key (Hyprland)"},
        {"an unnamed compositor", wayland({}), KeyBackend::compositorBindings,
         "key: compositor bindings running sorvin --dictation-key (no GlobalShortcuts portal of the desktop's own)"},
        // xdg-desktop-portal hands sway another desktop's backend, which refuses the session.
        {"sway with KDE's portal installed", wayland({"sway"}, {{shortcutsPortal, 1}}), KeyBackend::compositorBindings,
         "key: compositor bindings running sorvin --dictation-key (sway)"},
        {"an unnamed compositor with another desktop's portal", wayland({}, {{shortcutsPortal, 1}}), KeyBackend::compositorBindings,
         "key: compositor bindings running sorvin --dictation-key (no GlobalShortcuts portal of the desktop's own)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const BackendChoices choices = chooseBackends(c.facts);
        EXPECT_EQ(choices.key.backend, c.backend);
        // value(0) gives an empty string when the list is empty, so a missing log line fails the
        // comparison instead of reading out of range.
        EXPECT_EQ(choices.logLines().value(0), QString::fromUtf8(c.logLine));
    }
}

TEST(BackendChoices, TheAppInFrontIsReadWhereTheSessionTellsIt)
{
    // Named KDE so that it differs from the KDE row below by session kind: X11 asks the window
    // manager, Wayland uses the KWin script.
    SessionFacts x11;
    x11.desktops = {"KDE"};
    struct Case {
        const char *name;
        SessionFacts facts;
        FrontAppSource source;
        const char *logLine;
    };
    // The GNOME row lists "ubuntu" first and still expects GNOME in its log line, so looking at
    // the first desktop name alone would fail here.
    const std::vector<Case> cases = {
        {"an X11 session, even KDE's", x11, FrontAppSource::x11WindowManager, "app in front: X11 window manager"},
        {"KDE", wayland({"KDE"}), FrontAppSource::kwinScript, "app in front: KWin script (KDE)"},
        {"sway", wayland({"sway"}), FrontAppSource::swayIpc, "app in front: sway IPC (sway)"},
        {"GNOME", wayland({"ubuntu", "GNOME"}), FrontAppSource::accessibilityBus, "app in front: accessibility bus focus (GNOME)"},
        {"Hyprland", wayland({"Hyprland"}), FrontAppSource::accessibilityBus, "app in front: accessibility bus focus (Hyprland)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const BackendChoices choices = chooseBackends(c.facts);
        EXPECT_EQ(choices.frontApp.backend, c.source);
        EXPECT_EQ(choices.logLines().value(1), QString::fromUtf8(c.logLine));
    }
}

// How the text gets in, desktop by desktop; XWayland windows take XTest everywhere.
TEST(BackendChoices, TheTextAndTheClipboardFollowTheSession)
{
    const QString remoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
    // Takes the facts by value and replaces their globals as a whole, so a row changes its own
    // copy and no other row's.
    const auto withGlobals = [](SessionFacts facts, std::map<QString, quint32> globals) {
        facts.waylandGlobals = std::move(globals);
        return facts;
    };
    // The two globals decide different things: the virtual keyboard carries the text, data-control
    // the clipboard. The KDE row has the second alone, so its clipboard goes through data-control
    // while its text needs the RemoteDesktop portal.
    const std::map<QString, quint32> wlroots{{"zwp_virtual_keyboard_manager_v1", 1}, {"zwlr_data_control_manager_v1", 2}};
    SessionFacts x11;
    struct Case {
        const char *name;
        SessionFacts facts;
        TextBackend text;
        ClipboardBackend clipboard;
        QStringList logLines;  // the text and clipboard lines
        // Defaults to false so that rows can leave it out. The row with RemoteDesktop version 1 is
        // the one that sets it; those with version 2 expect no repeated consent.
        bool consentAtEachStart = false;
    };
    // The rows also fix the order of preference. Hyprland offers both RemoteDesktop 2 and a
    // virtual keyboard, and the keyboard wins. Weston offers neither, so its text reaches XWayland
    // windows only and its clipboard falls back to the bridged X11 one.
    const std::vector<Case> cases = {
        {"X11", x11, TextBackend::xtest, ClipboardBackend::x11, {"text: XTest", "clipboard: X11 CLIPBOARD"}},
        {"KDE: the portal, and KWin's data-control",
         withGlobals(wayland({"KDE"}, {{remoteDesktop, 2}}), {{"zwlr_data_control_manager_v1", 2}}),
         TextBackend::remoteDesktopPortal, ClipboardBackend::waylandDataControl,
         {"text: RemoteDesktop portal (KDE)", "clipboard: wlr data-control (KDE)"}},
        {"GNOME", wayland({"ubuntu", "GNOME"}, {{remoteDesktop, 2}}), TextBackend::remoteDesktopPortal,
         ClipboardBackend::x11Bridged,
         {"text: RemoteDesktop portal (GNOME)", "clipboard: X11 CLIPBOARD (bridged to Wayland windows by the compositor)"}},
        {"GNOME 43, whose portal keeps no consent", wayland({"GNOME"}, {{remoteDesktop, 1}}), TextBackend::remoteDesktopPortal,
         ClipboardBackend::x11Bridged,
         {"text: RemoteDesktop portal (GNOME)", "clipboard: X11 CLIPBOARD (bridged to Wayland windows by the compositor)"}, true},
        {"sway", withGlobals(wayland({"sway"}), wlroots), TextBackend::virtualKeyboard, ClipboardBackend::waylandDataControl,
         {"text: virtual keyboard (sway)", "clipboard: wlr data-control (sway)"}},
        {"Hyprland with a portal too", withGlobals(wayland({"Hyprland"}, {{remoteDesktop, 2}}), wlroots),
         TextBackend::virtualKeyboard, ClipboardBackend::waylandDataControl,
         {"text: virtual keyboard (Hyprland)", "clipboard: wlr data-control (Hyprland)"}},
        {"a compositor with no way in", wayland({"weston"}), TextBackend::xwaylandOnly, ClipboardBackend::x11Bridged,
         {"text: XTest into XWayland windows only (the compositor lets no keys into Wayland windows)",
          "clipboard: X11 CLIPBOARD (bridged to Wayland windows by the compositor)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const BackendChoices choices = chooseBackends(c.facts);
        EXPECT_EQ(choices.text.backend, c.text);
        EXPECT_EQ(choices.clipboard.backend, c.clipboard);
        // Skips the key and front app lines and compares all that remains, so an extra line after
        // the clipboard's fails as surely as a wrong one.
        EXPECT_EQ(choices.logLines().mid(2), c.logLines);
        EXPECT_EQ(choices.consentAtEachStart, c.consentAtEachStart);
    }
}
