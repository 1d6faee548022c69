/*
 * Gathers the facts of the running session in one blocking pass. probe() reads the environment
 * first, since the session's kind and desktops decide whether the compositor and GNOME Shell are
 * asked at all; the portal is asked over the session bus, and kwinrc is read from the config
 * folders. A source that gives no answer leaves its fact empty or unset, and the pass goes on. The
 * static helpers take what they need as arguments, so they also work without a probe object.
 */
#include "platform/linux/session/LinuxSessionProbe.h"

#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/linux/session/EnvironmentDesktopSession.h"
#include "platform/linux/wayland/WaylandConnection.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QTextStream>
#include <QXmlStreamReader>

#include <wayland-client.h>


namespace sorvin {

namespace {

const QString probedPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString probedPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
constexpr int busTimeoutMs = 3000;  // the first call may start the portal service

const Logger &probeLog()
{
    static const Logger logger("session-probe");
    return logger;
}

// The user's folder comes first, so its kwinrc wins over the system's. Empty parts of
// XDG_CONFIG_DIRS are dropped: "/a::/b" gives /a and /b, where an empty part would lead to
// "/kwinrc".
QStringList defaultConfigFolders(const LinuxSessionProbe::Environment &environment)
{
    QStringList folders;
    const QString home = environment("XDG_CONFIG_HOME");
    folders << (home.isEmpty() ? QDir::homePath() + QStringLiteral("/.config") : home);
    const QString dirs = environment("XDG_CONFIG_DIRS");
    folders << (dirs.isEmpty() ? QStringList{QStringLiteral("/etc/xdg")} : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts));
    return folders;
}

// No value means that the file cannot be opened or does not set the key, and the caller goes on to
// the next folder. The first line that sets the key ends the read.
std::optional<SessionFacts::Eavesdrops> eavesdropsIn(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    QTextStream in(&file);
    bool inGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Any other header leaves the group, a nested one such as "[Xwayland][Other]"
            // included.
            inGroup = line == QLatin1String("[Xwayland]");
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        QString key = line.left(equals).trimmed();
        // Without a bracket indexOf gives -1, and left(-1) keeps the whole key.
        // "XwaylandEavesdrops[$e]" is cut at position 18.
        key = key.left(key.indexOf(QLatin1Char('[')));  // "Key[$e]" and the like
        if (key != QLatin1String("XwaylandEavesdrops"))
            continue;
        const QString value = line.mid(equals + 1).trimmed().toLower();
        using E = SessionFacts::Eavesdrops;
        if (value == QLatin1String("none"))
            return E::none;
        if (value == QLatin1String("modifiers"))
            return E::modifiers;
        if (value == QLatin1String("combinations"))
            return E::combinations;
        if (value == QLatin1String("all"))
            return E::all;
        // Returned as a value and not as nullopt: this file settles the question, and later
        // folders are not read.
        return E::unset;  // a value this KWin does not know: it uses its default
    }
    return std::nullopt;
}

struct RegistryScan {
    std::map<QString, quint32> globals;
};

void onGlobal(void *data, wl_registry *, uint32_t, const char *interface, uint32_t version)
{
    auto &globals = static_cast<RegistryScan *>(data)->globals;
    auto &slot = globals[QString::fromUtf8(interface)];
    // An interface can be announced more than once, as wl_output is for several screens; the
    // highest version is kept. A new slot starts at 0, so the first announcement fills it.
    slot = std::max(slot, version);
}

// Does nothing, but must be there: libwayland aborts when an event arrives for a null handler.
void onGlobalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

}  // namespace

LinuxSessionProbe::LinuxSessionProbe(QDBusConnection bus, Environment environment, std::optional<QStringList> configFolders,
                                     CompositorWait wait)
    : m_bus(std::move(bus)),
      m_environment(environment ? std::move(environment) : [](const char *name) { return qEnvironmentVariable(name); }),
      m_wait(wait)
{
    // Set in the body because the default reads m_environment, which must be in place first. An
    // empty list counts as given, and then no kwinrc is read.
    m_configFolders = configFolders ? *configFolders : defaultConfigFolders(m_environment);
}

SessionFacts LinuxSessionProbe::probe()
{
    SORVIN_MAIN_THREAD_ONLY();
    SessionFacts facts;
    facts.kind = EnvironmentDesktopSession(m_environment).kind();
    // "ubuntu:GNOME" becomes two names. They are filled in before the GNOME check below, which
    // asks the facts for them.
    facts.desktops = m_environment("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (QString &desktop : facts.desktops)
        desktop = desktop.trimmed();
    const QString display = m_environment("WAYLAND_DISPLAY");
    if (facts.isWayland() && !display.isEmpty())
        facts.waylandGlobals = waylandGlobals(display, m_wait);
    if (m_bus.isConnected())
        facts.portals = portalInterfaces(m_bus);
    if (m_bus.isConnected() && facts.isDesktop(QStringLiteral("GNOME")))
        facts.gnomeShellVersion = gnomeShellVersion(m_bus);
    facts.xwaylandEavesdrops = readXwaylandEavesdrops(m_configFolders);
    return facts;
}

SessionFacts::Eavesdrops LinuxSessionProbe::readXwaylandEavesdrops(const QStringList &folders)
{
    for (const QString &folder : folders) {
        if (const auto value = eavesdropsIn(folder + QStringLiteral("/kwinrc")))
            return *value;
    }
    return SessionFacts::Eavesdrops::unset;
}

LinuxSessionProbe::CompositorReply LinuxSessionProbe::askCompositor(const QString &displayName, int timeoutMs)
{
    wl_display *display = wl_display_connect(displayName.toUtf8().constData());
    if (!display)
        return {};
    RegistryScan scan;
    wl_registry *registry = wl_display_get_registry(display);
    // The listener holds the address of a local, so the registry must be gone before this method
    // returns.
    wl_registry_add_listener(registry, &registryListener, &scan);
    // Given up on a compositor that does not answer, where wl_display_roundtrip would wait for
    // ever; the globals come before the round trip's end.
    const WaylandConnection::RoundtripEnd end = WaylandConnection::roundtrip(display, timeoutMs);
    CompositorReply reply;
    if (end == WaylandConnection::RoundtripEnd::answered) {
        reply.kind = CompositorReply::Kind::answered;
        reply.globals = std::move(scan.globals);
    } else {
        // A broken connection counts as absent, which ends the tries in waylandGlobals; silence
        // leads to another one.
        reply.kind = end == WaylandConnection::RoundtripEnd::broken ? CompositorReply::Kind::absent : CompositorReply::Kind::silent;
    }
    // The registry belongs to the display's connection, so it is destroyed before the disconnect.
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return reply;
}

// Calls `ask` anew for each try; the overload taking a display name opens a new connection every
// time. With the default wait, 30 tries of 1000 ms, a mute compositor holds the caller for about
// 30 seconds. With `tries` at 0, `ask` is not called and the result is empty.
std::map<QString, quint32> LinuxSessionProbe::waylandGlobals(const std::function<CompositorReply()> &ask, int tries)
{
    for (int attempt = 1; attempt <= tries; ++attempt) {
        CompositorReply reply = ask();
        if (reply.kind == CompositorReply::Kind::absent)
            return {};
        // An answer ends the loop even when it lists no globals.
        if (reply.kind == CompositorReply::Kind::answered) {
            if (attempt > 1)
                probeLog().info("the compositor answered at try %d: %zu globals, where the first try had none", attempt,
                                reply.globals.size());
            return std::move(reply.globals);
        }
        if (attempt == 1)
            probeLog().info("the compositor did not answer within a second; asking again");
    }
    probeLog().error("the compositor did not answer in %d tries: the backends are chosen without its globals", tries);
    return {};
}

std::map<QString, quint32> LinuxSessionProbe::waylandGlobals(const QString &displayName, CompositorWait wait)
{
    return waylandGlobals([&displayName, wait] { return askCompositor(displayName, wait.tryMs); }, wait.tries);
}

// Introspection tells which portal interfaces exist, then one property read for each tells its
// version. An interface whose version cannot be read stays in the map at 0, so being listed and
// having a known version are separate answers. The calls run one after another, and each may block
// for up to busTimeoutMs.
std::map<QString, quint32> LinuxSessionProbe::portalInterfaces(const QDBusConnection &bus)
{
    QDBusMessage introspect = QDBusMessage::createMethodCall(probedPortalService, probedPortalPath, QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                             QStringLiteral("Introspect"));
    const QDBusMessage reply = bus.call(introspect, QDBus::Block, busTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    std::map<QString, quint32> portals;
    QXmlStreamReader xml(reply.arguments().constFirst().toString());
    // Malformed XML also ends this loop, and the names found before the error are kept.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("interface"))
            continue;
        const QString name = xml.attributes().value(QLatin1String("name")).toString();
        if (name.startsWith(QLatin1String("org.freedesktop.portal.")))
            portals[name] = 0;
    }
    for (auto &[name, version] : portals) {
        QDBusMessage get = QDBusMessage::createMethodCall(probedPortalService, probedPortalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << name << QStringLiteral("version");
        const QDBusMessage answer = bus.call(get, QDBus::Block, busTimeoutMs);
        // Get wraps the property in a variant, hence the two steps to unwrap it; toUInt gives 0
        // for a value that is no number.
        if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty())
            version = answer.arguments().constFirst().value<QDBusVariant>().variant().toUInt();
    }
    return portals;
}

std::optional<int> LinuxSessionProbe::majorVersion(const QString &version)
{
    qsizetype digits = 0;
    while (digits < version.size() && version.at(digits).isDigit())
        ++digits;
    // At most six digits keep toInt within range: "999999" passes, "1234567" gives none.
    if (digits == 0 || digits > 6)
        return std::nullopt;
    return version.left(digits).toInt();
}

std::optional<int> LinuxSessionProbe::gnomeShellVersion(const QDBusConnection &bus)
{
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.gnome.Shell") << QStringLiteral("ShellVersion");
    // Never started for the question: a session without the shell has none.
    get.setAutoStartService(false);
    const QDBusMessage answer = bus.call(get, QDBus::Block, busTimeoutMs);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return std::nullopt;
    return majorVersion(answer.arguments().constFirst().value<QDBusVariant>().variant().toString());
}

}  // namespace sorvin
