/*
 * Turns the choice made for the session into live backends and records what was really built. The
 * openers say how to open each session-dependent backend, and the build steps call the ones the
 * choice names. Where one gives null, the role's entry in `m_built` is rewritten to its fallback,
 * so the log lines and the facts, both read from `m_built` afterwards, describe the result and not
 * the wish. The X11 backends belong to the caller and must outlive the session object, which
 * points to them wherever nothing replaces them.
 */
#include "app/SessionBackends.h"

#include "platform/Log.h"
#include "platform/linux/atspi/AtspiActiveWindow.h"
#include "platform/linux/desktops/KwinScriptActiveWindow.h"
#include "platform/linux/desktops/SwayIpcActiveWindow.h"
#include "platform/linux/portal/PortalGlobalShortcutKeyTap.h"
#include "platform/linux/portal/RemoteDesktopKeySynthesizer.h"
#include "platform/linux/session/WaylandSessionKeySynthesizer.h"
#include "platform/linux/session/XwaylandFocus.h"
#include "platform/linux/wayland/DataControlPasteboard.h"
#include "platform/linux/wayland/VirtualKeyboardSynthesizer.h"
#include "platform/linux/x11/QtPasteboard.h"

namespace sorvin {

namespace {

// Built at the first call, so no logger exists before something here logs.
const Logger &log()
{
    static const Logger logger("backends");
    return logger;
}

// The role's backend did not open: `fallback` stands in, and the log says why.
template <class Backend>
void fellBack(BackendChoice<Backend> &role, const char *roleName, Backend fallback, const QString &fallbackName)
{
    // Copied before the assignment below overwrites the role, since both the new reason and the
    // error line name the backend that failed.
    const QString failed = role.name;
    role = {fallback, fallbackName, QStringLiteral("%1 could not be opened").arg(failed)};
    log().error("%s: %s could not be opened; %s instead", roleName, qUtf8Printable(failed), qUtf8Printable(fallbackName));
}

// Read after the build, so a fallback changes the answer: a Wayland session whose portal did not
// open now has `x11Tap` and gets `kdeLegacyX11Key`, while the same tap in an X11 session gets
// `x11Key`.
KeyGuide::Way keyGuideWay(const BackendChoices &built)
{
    switch (built.key.backend) {
    case KeyBackend::x11Tap:
        return built.wayland ? KeyGuide::Way::kdeLegacyX11Key : KeyGuide::Way::x11Key;
    case KeyBackend::globalShortcutsPortal:
        return KeyGuide::Way::desktopShortcut;
    case KeyBackend::compositorBindings:
        return KeyGuide::Way::compositorBindings;
    case KeyBackend::gnomeCustomShortcut:
        return KeyGuide::Way::gnomeCustomShortcut;
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new enumerator is left out.
    return KeyGuide::Way::x11Key;
}

// An opener that was never set counts as one that gave null. Calling an empty `std::function`
// would throw instead.
template <class T>
std::unique_ptr<T> opened(const std::function<std::unique_ptr<T>()> &open)
{
    return open ? open() : nullptr;
}

}  // namespace

BackendOpeners linuxBackendOpeners(QDBusConnection bus, Clock &clock, QString swaySocket,
                                   std::function<std::optional<KeyCombination>()> fallbackTrigger, QtPasteboard *x11Clipboard)
{
    BackendOpeners open;
    open.dataControl = []() -> std::unique_ptr<Pasteboard> { return DataControlPasteboard::open(); };
    open.remoteDesktopKeys = [bus]() -> std::unique_ptr<KeySynthesizer> {
        return std::make_unique<RemoteDesktopKeySynthesizer>(bus, QString::fromLatin1(RemoteDesktopKeySynthesizer::kPortalService),
                                                             RemoteDesktopKeySynthesizer::standardTokenFile());
    };
    open.virtualKeyboard = []() -> std::unique_ptr<KeySynthesizer> { return std::make_unique<VirtualKeyboardSynthesizer>(); };
    // `clock` is held by reference and must outlive the opener; the bus and the trigger function
    // are copied in.
    open.globalShortcutsPortal = [bus, &clock, fallbackTrigger]() -> std::unique_ptr<KeyEventTap> {
        return std::make_unique<PortalGlobalShortcutKeyTap>(bus, clock, fallbackTrigger);
    };
    open.compositorFeed = [bus, swaySocket](FrontAppSource source) -> std::unique_ptr<ActiveWindowFeed> {
        std::unique_ptr<ActiveWindowFeed> feed;
        if (source == FrontAppSource::kwinScript)
            feed = std::make_unique<KwinScriptActiveWindow>(bus);
        else if (source == FrontAppSource::swayIpc && !swaySocket.isEmpty())
            feed = std::make_unique<SwayIpcActiveWindow>(swaySocket);
        // A feed that was constructed but is not live is destroyed here. The caller sees null, as
        // it does for a source without a feed or for sway with an empty socket path, and falls
        // back.
        return feed && feed->isLive() ? std::move(feed) : nullptr;
    };
    open.accessibilityFeed = [](bool leading) -> std::unique_ptr<ActiveWindowFeed> { return std::make_unique<AtspiActiveWindow>(leading); };
    open.xwaylandHasFocus = &xwaylandWindowHasFocus;
    // Left unset without a clipboard, which `buildClipboard` checks before calling.
    if (x11Clipboard)
        open.bridgeX11Clipboard = [x11Clipboard] { x11Clipboard->setBridge(waylandCompositorPid()); };
    return open;
}

// The three pointers start at the X11 backends, so the accessors have something to dereference
// even where no build step replaces them.
SessionBackends::SessionBackends(X11Backends x11, BackendChoices chosen)
    : m_built(std::move(chosen)), m_pasteboard(&x11.clipboard), m_keys(&x11.keys), m_keyTap(&x11.keyTap)
{
}

SessionBackends::~SessionBackends() = default;

SessionBackends SessionBackends::build(const BackendChoices &chosen, X11Backends x11, const BackendOpeners &open)
{
    // `session` works on its own copy of the choice, so fallbacks never alter `chosen`.
    SessionBackends session(x11, chosen);
    session.buildClipboard(open);
    session.buildKeys(x11, open);
    session.buildKeyTap(open);
    if (chosen.wayland)
        session.m_frontAppFeeds = frontAppFeeds(chosen, open, session.m_built.frontApp);
    // Logged only after every step, because each may still rewrite its role.
    for (const QString &line : session.m_built.logLines())
        log().info("%s", qUtf8Printable(line));
    // Moving the object keeps its raw pointers valid: they point to the caller's backends or to
    // heap objects whose ownership moves along.
    return session;
}

// If the portal was chosen with consent at each start but its keys did not open, the text role is
// `xwaylandOnly`: consent becomes false and, under Wayland, `pastesOnlyIntoX11Apps` becomes true.
BackendFacts SessionBackends::facts() const
{
    return {
        .keyGuideWay = keyGuideWay(m_built),
        .desktop = m_built.desktop,
        // Only the portal's keys ask: where they did not open, nothing does.
        .consentAtEachStart = m_built.consentAtEachStart && m_built.text.backend == TextBackend::remoteDesktopPortal,
        .pastesOnlyIntoX11Apps = m_built.wayland && m_built.text.backend == TextBackend::xwaylandOnly,
        .keyThroughPortal = m_built.key.backend == KeyBackend::globalShortcutsPortal,
    };
}

void SessionBackends::buildClipboard(const BackendOpeners &open)
{
    if (m_built.clipboard.backend == ClipboardBackend::waylandDataControl) {
        m_dataControl = opened(open.dataControl);
        if (m_dataControl)
            m_pasteboard = m_dataControl.get();
        else
            fellBack(m_built.clipboard, "clipboard", ClipboardBackend::x11Bridged, QStringLiteral("X11 CLIPBOARD"));
    }
    // Also beside data-control: the X11 clipboard still serves XWayland's windows.
    if (m_built.clipboard.backend != ClipboardBackend::x11 && open.bridgeX11Clipboard)
        open.bridgeX11Clipboard();
}

void SessionBackends::buildKeys(X11Backends x11, const BackendOpeners &open)
{
    if (!m_built.wayland)
        return;
    std::unique_ptr<KeySynthesizer> compositorKeys;
    if (m_built.text.backend == TextBackend::remoteDesktopPortal)
        compositorKeys = opened(open.remoteDesktopKeys);
    else if (m_built.text.backend == TextBackend::virtualKeyboard)
        compositorKeys = opened(open.virtualKeyboard);
    // Null keys mean a failure only where an opener was asked for. `xwaylandOnly` and `xtest` ask
    // for none, so they keep their name and reason.
    if (!compositorKeys && m_built.text.backend != TextBackend::xwaylandOnly && m_built.text.backend != TextBackend::xtest)
        fellBack(m_built.text, "text", TextBackend::xwaylandOnly, QStringLiteral("XTest into XWayland windows only"));
    // XTest stays for XWayland's windows; without the compositor's keys a Wayland window cannot
    // be reached, and the keys say so.
    m_waylandKeys = std::make_unique<WaylandSessionKeySynthesizer>(x11.keys, std::move(compositorKeys), open.xwaylandHasFocus);
    m_keys = m_waylandKeys.get();
}

// Only the portal brings a tap of its own. For the other key choices the X11 tap set by the
// constructor stays.
void SessionBackends::buildKeyTap(const BackendOpeners &open)
{
    if (m_built.key.backend != KeyBackend::globalShortcutsPortal)
        return;
    m_portalKeyTap = opened(open.globalShortcutsPortal);
    if (m_portalKeyTap)
        m_keyTap = m_portalKeyTap.get();
    else
        fellBack(m_built.key, "key", KeyBackend::x11Tap, QStringLiteral("X11 tap"));
}

std::vector<std::unique_ptr<ActiveWindowFeed>> SessionBackends::frontAppFeeds(const BackendChoices &chosen, const BackendOpeners &open,
                                                                              BackendChoice<FrontAppSource> &built)
{
    // Set first, so the caller's `built` is right on the early return too.
    built = chosen.frontApp;
    std::vector<std::unique_ptr<ActiveWindowFeed>> feeds;
    if (built.backend == FrontAppSource::x11WindowManager)
        return feeds;
    if (built.backend != FrontAppSource::accessibilityBus) {
        // On failure `feeds` stays empty, which makes the call below pass `leading` as true: sway
        // without a socket ends with the accessibility feed in front.
        if (auto compositor = open.compositorFeed ? open.compositorFeed(built.backend) : nullptr)
            feeds.push_back(std::move(compositor));
        else
            fellBack(built, "app in front", FrontAppSource::accessibilityBus, QStringLiteral("accessibility bus focus"));
    }
    // The accessibility bus's focus behind the compositor's word, or leading where there is none.
    if (auto focus = open.accessibilityFeed ? open.accessibilityFeed(feeds.empty()) : nullptr)
        feeds.push_back(std::move(focus));
    return feeds;
}

}  // namespace sorvin
