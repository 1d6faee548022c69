// test-libs: sorvin_app sorvin_all
// The session's backends built from the choice: what opens is used, what does not open falls
// back the one way its role has, the log names what was built, never what did not open, and the
// application is told what was built.
#include "app/SessionBackends.h"
#include "support/FakeKeySynthesizer.h"
#include "support/FakePasteboard.h"
#include "support/LogCapture.h"
#include "support/ScriptedKeyTap.h"

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;

namespace {

// A feed that reports no window and only carries a name, by which the test tells which opener made
// it.
class NamedFeed final : public ActiveWindowFeed {
public:
    explicit NamedFeed(QString name) : m_name(std::move(name)) {}
    QString name() const override { return m_name; }
    bool isLive() const override { return true; }
    std::optional<ActiveWindow> current() override { return std::nullopt; }

private:
    QString m_name;
};

// Facts of a Wayland session with just the fields the rows vary. Anything else, such as the GNOME
// version, keeps its default until the caller sets it.
SessionFacts wayland(QStringList desktops, std::map<QString, quint32> portals, std::map<QString, quint32> globals)
{
    SessionFacts facts;
    facts.kind = DesktopSession::Kind::wayland;
    facts.desktops = std::move(desktops);
    facts.portals = std::move(portals);
    facts.waylandGlobals = std::move(globals);
    return facts;
}

const QString shortcutsPortal = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString remoteDesktopPortal = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString dataControl = QStringLiteral("zwlr_data_control_manager_v1");
const QString virtualKeyboard = QStringLiteral("zwp_virtual_keyboard_manager_v1");

// These name the object a row expects to be handed out. The checks compare addresses, so a double
// of the right type but the wrong origin fails.
enum class Clipboard { x11, dataControl };
enum class Keys { x11, compositor, xwaylandOnly };  // where a chord for a Wayland window goes
enum class Tap { x11, portal };

}  // namespace

// Each row passes its facts through chooseBackends and build with openers that either all succeed
// or, apart from the accessibility feed, all return null. It then checks the log, the facts told,
// the identity of the objects handed out and where one paste chord lands.
TEST(SessionBackends, BuildsWhatTheChoiceNamesAndSaysWhatStandsInForWhatDidNotOpen)
{
    // The kind is left at its default, for which isWayland() is false, so this row expects no
    // bridged clipboard.
    SessionFacts x11;
    x11.desktops = {"XFCE"};
    const SessionFacts kde = wayland({"KDE"}, {{shortcutsPortal, 1}, {remoteDesktopPortal, 2}}, {{dataControl, 2}});
    const SessionFacts sway = wayland({"sway"}, {}, {{dataControl, 2}, {virtualKeyboard, 1}});
    // With neither the data-control global nor the shortcuts portal, both GNOME rows keep the X11
    // clipboard and the X11 tap. Only the text backend depends on whether its opener succeeds.
    SessionFacts gnome47 = wayland({"GNOME"}, {{remoteDesktopPortal, 1}}, {});
    gnome47.gnomeShellVersion = 47;
    using Way = KeyGuide::Way;
    struct Case {
        const char *name;
        SessionFacts facts;
        // False in the X11 row too, yet that row logs no fallback, because its choice names
        // nothing that has to be opened.
        bool opens;  // every backend the choice names opens
        Clipboard clipboard;
        Keys keys;
        Tap tap;
        QStringList feeds;
        // First one line for each backend that fell back, then four lines for what was built, in
        // the order key, app in front, text, clipboard. KDE with nothing open has 4 + 4 lines;
        // GNOME 47 with nothing open has 1 + 4, as only its text backend had something to open.
        QStringList logged;
        // Fields a row does not name keep their defaults, and the whole struct is compared, so a
        // fact set by mistake fails the row as well.
        BackendFacts told;
    };
    const std::vector<Case> cases = {
        {"an X11 session", x11, false, Clipboard::x11, Keys::x11, Tap::x11, {},
         {"key: X11 tap", "app in front: X11 window manager", "text: XTest", "clipboard: X11 CLIPBOARD"},
         {.desktop = "XFCE"}},
        {"KDE, everything open", kde, true, Clipboard::dataControl, Keys::compositor, Tap::portal,
         {"compositor's", "accessibility bus"},
         {"key: GlobalShortcuts portal (KDE)", "app in front: KWin script (KDE)", "text: RemoteDesktop portal (KDE)",
          "clipboard: wlr data-control (KDE)"},
         {.keyGuideWay = Way::desktopShortcut, .desktop = "KDE", .keyThroughPortal = true}},
        {"KDE, nothing opens", kde, false, Clipboard::x11, Keys::xwaylandOnly, Tap::x11, {"accessibility bus"},
         {"clipboard: wlr data-control could not be opened; X11 CLIPBOARD instead",
          "text: RemoteDesktop portal could not be opened; XTest into XWayland windows only instead",
          "key: GlobalShortcuts portal could not be opened; X11 tap instead",
          "app in front: KWin script could not be opened; accessibility bus focus instead",
          "key: X11 tap (GlobalShortcuts portal could not be opened)",
          "app in front: accessibility bus focus (KWin script could not be opened)",
          "text: XTest into XWayland windows only (RemoteDesktop portal could not be opened)",
          "clipboard: X11 CLIPBOARD (wlr data-control could not be opened)"},
         {.keyGuideWay = Way::kdeLegacyX11Key, .desktop = "KDE", .pastesOnlyIntoX11Apps = true}},
        {"sway, everything open", sway, true, Clipboard::dataControl, Keys::compositor, Tap::x11,
         {"compositor's", "accessibility bus"},
         {"key: compositor bindings running sorvin --dictation-key (sway)", "app in front: sway IPC (sway)",
          "text: virtual keyboard (sway)", "clipboard: wlr data-control (sway)"},
         {.keyGuideWay = Way::compositorBindings, .desktop = "sway"}},
        // The desktop asks for its consent at each start only where its portal's keys opened.
        {"GNOME 47, everything open", gnome47, true, Clipboard::x11, Keys::compositor, Tap::x11, {"accessibility bus"},
         {"key: custom shortcut running sorvin --dictation-key toggle (GNOME 47 binds no GlobalShortcuts of its own)",
          "app in front: accessibility bus focus (GNOME)", "text: RemoteDesktop portal (GNOME)",
          "clipboard: X11 CLIPBOARD (bridged to Wayland windows by the compositor)"},
         {.keyGuideWay = Way::gnomeCustomShortcut, .desktop = "GNOME", .consentAtEachStart = true}},
        {"GNOME 47, nothing opens", gnome47, false, Clipboard::x11, Keys::xwaylandOnly, Tap::x11, {"accessibility bus"},
         {"text: RemoteDesktop portal could not be opened; XTest into XWayland windows only instead",
          "key: custom shortcut running sorvin --dictation-key toggle (GNOME 47 binds no GlobalShortcuts of its own)",
          "app in front: accessibility bus focus (GNOME)", "text: XTest into XWayland windows only (RemoteDesktop portal could not be opened)",
          "clipboard: X11 CLIPBOARD (bridged to Wayland windows by the compositor)"},
         {.keyGuideWay = Way::gnomeCustomShortcut, .desktop = "GNOME", .pastesOnlyIntoX11Apps = true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The X11 doubles belong to the test and are declared before the built backends, so they
        // outlive them. Fresh ones for each row keep the posted chords from adding up.
        FakePasteboard x11Clipboard;
        FakeKeySynthesizer xtest;
        ScriptedKeyTap x11Tap;
        // Plain pointers to what the openers made, since build takes over the ownership. They stay
        // null when an opener is not called or returns null, and may be used only while the built
        // backends live.
        FakePasteboard *openedClipboard = nullptr;
        FakeKeySynthesizer *compositorKeys = nullptr;
        ScriptedKeyTap *portalTap = nullptr;
        int bridged = 0;
        BackendOpeners open;
        open.dataControl = [&]() -> std::unique_ptr<Pasteboard> {
            // Returning null is how an opener says that its backend did not open.
            auto board = c.opens ? std::make_unique<FakePasteboard>() : nullptr;
            openedClipboard = board.get();
            return board;
        };
        // One opener serves both text backends: the KDE and GNOME rows ask for the RemoteDesktop
        // portal's keys, the sway row for the virtual keyboard. Either way compositorKeys points
        // to the double that was made.
        const auto keys = [&]() -> std::unique_ptr<KeySynthesizer> {
            auto made = c.opens ? std::make_unique<FakeKeySynthesizer>() : nullptr;
            compositorKeys = made.get();
            return made;
        };
        open.remoteDesktopKeys = keys;
        open.virtualKeyboard = keys;
        open.globalShortcutsPortal = [&]() -> std::unique_ptr<KeyEventTap> {
            auto tap = c.opens ? std::make_unique<ScriptedKeyTap>() : nullptr;
            portalTap = tap.get();
            return tap;
        };
        open.compositorFeed = [&](FrontAppSource) -> std::unique_ptr<ActiveWindowFeed> {
            return c.opens ? std::make_unique<NamedFeed>(QStringLiteral("compositor's")) : nullptr;
        };
        // This one opens whatever the row says, so the accessibility bus remains as the only feed
        // when the compositor's does not open.
        open.accessibilityFeed = [](bool) -> std::unique_ptr<ActiveWindowFeed> {
            return std::make_unique<NamedFeed>(QStringLiteral("accessibility bus"));
        };
        // With no XWayland window in front, a chord sent through XTest would miss its target. The
        // Wayland rows therefore expect nothing posted there.
        open.xwaylandHasFocus = [] { return false; };  // a Wayland window in front
        open.bridgeX11Clipboard = [&] { ++bridged; };

        // The capture has to begin before build, which writes the lines compared below.
        LogCapture logs;
        SessionBackends built = SessionBackends::build(chooseBackends(c.facts), X11Backends{x11Clipboard, xtest, x11Tap}, open);

        EXPECT_EQ(logs.messages(QStringLiteral("backends")), c.logged);
        // The last four lines are what was built: of 8 lines mid(4) drops the four fallbacks, of 5
        // mid(1) drops one, and of 4 mid(0) keeps them all.
        EXPECT_EQ(built.built().logLines(), c.logged.mid(c.logged.size() - 4));
        const BackendFacts told = built.facts();
        EXPECT_EQ(told, c.told) << "told: way " << int(told.keyGuideWay) << ", desktop " << qUtf8Printable(told.desktop)
                                << ", consent at each start " << told.consentAtEachStart << ", only X11 apps "
                                << told.pastesOnlyIntoX11Apps << ", key through the portal " << told.keyThroughPortal;
        // The opener's pointer is expected only in rows where it opened, so a null is never
        // compared with the address of a pasteboard.
        EXPECT_EQ(&built.pasteboard(), c.clipboard == Clipboard::x11 ? static_cast<Pasteboard *>(&x11Clipboard) : openedClipboard);
        EXPECT_EQ(bridged, c.facts.isWayland() ? 1 : 0) << "XWayland's windows paste from the X11 clipboard the compositor bridges";
        EXPECT_EQ(&built.keyTap(), c.tap == Tap::x11 ? static_cast<KeyEventTap *>(&x11Tap) : portalTap);

        // The paste chord for the window in front: XTest in an X11 session; in a Wayland one the
        // compositor's keys, or a failure that says a Wayland window cannot be reached.
        const Task<Status> preparing = built.keys().prepare();
        // Nothing here runs a clock or an event loop, so preparing has to finish at once, and its
        // result may be read only when it is done.
        ASSERT_TRUE(preparing.isDone());
        const bool ready = preparing.result().ok();
        EXPECT_EQ(ready, c.keys != Keys::xwaylandOnly);
        if (ready)
            EXPECT_TRUE(built.keys().postKeyChord(55, KeyModifiers(KeyModifier::control)).ok());
        // One chord lands in at most one place: the X11 row gives 1 and 0, a row with the
        // compositor's keys 0 and 1, and a row limited to XWayland windows 0 and 0, as it never
        // got ready.
        EXPECT_EQ(xtest.posted.size(), c.keys == Keys::x11 ? 1u : 0u);
        EXPECT_EQ(compositorKeys ? compositorKeys->posted.size() : 0u, c.keys == Keys::compositor ? 1u : 0u);

        QStringList feeds;
        // The order counts too: the compositor's feed has to come before the accessibility bus.
        for (const auto &feed : built.takeFrontAppFeeds())
            feeds << feed->name();
        EXPECT_EQ(feeds, c.feeds);
    }
}
