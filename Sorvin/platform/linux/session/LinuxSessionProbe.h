#pragma once

#include "platform/SessionProbe.h"

#include <QDBusConnection>
#include <QStringList>

#include <functional>
#include <map>

namespace sorvin {

// How long the session probe waits for the compositor: a bound for each try, and the tries. One
// busy starting a login's apps may take longer than the second each try waits.
struct CompositorWait {
    int tryMs = 1000;
    int tries = 30;
};

// The session probe on Linux: the environment for the session's kind and desktop, one registry
// round trip with the compositor (libwayland-client) for its globals, the portal's introspection
// and `version` properties on the session bus, and kwinrc for KWin's XWayland key setting.
class LinuxSessionProbe final : public SessionProbe {
public:
    // The value of a variable; empty when unset.
    using Environment = std::function<QString(const char *name)>;

    // `configFolders`: where kwinrc is looked for, the user's own first (default: XDG_CONFIG_HOME,
    // then XDG_CONFIG_DIRS).
    explicit LinuxSessionProbe(QDBusConnection bus = QDBusConnection::sessionBus(), Environment environment = {},
                               std::optional<QStringList> configFolders = std::nullopt, CompositorWait wait = {});

    SessionFacts probe() override;

    // kwinrc's [Xwayland] XwaylandEavesdrops from the first of `folders` that sets it.
    static SessionFacts::Eavesdrops readXwaylandEavesdrops(const QStringList &folders);
    // One registry round trip with the compositor, given up after `timeoutMs`.
    struct CompositorReply {
        enum class Kind { answered, silent, absent };  // silent: connected, but no answer in time
        Kind kind = Kind::absent;
        std::map<QString, quint32> globals;
    };
    static CompositorReply askCompositor(const QString &displayName, int timeoutMs);
    // The compositor's globals, asked again while it does not answer, up to `tries` times; a late
    // answer is logged. None where no compositor listens or none answered.
    static std::map<QString, quint32> waylandGlobals(const std::function<CompositorReply()> &ask, int tries);
    static std::map<QString, quint32> waylandGlobals(const QString &displayName, CompositorWait wait = {});
    static std::map<QString, quint32> portalInterfaces(const QDBusConnection &bus);
    // org.gnome.Shell's ShellVersion, by its major number; none when no shell answers.
    static std::optional<int> gnomeShellVersion(const QDBusConnection &bus);
    // The major number of a version text ("43.9" 43, "48.beta" 48); none where it starts with none.
    static std::optional<int> majorVersion(const QString &version);

private:
    QDBusConnection m_bus;
    Environment m_environment;
    QStringList m_configFolders;
    CompositorWait m_wait;
};

}  // namespace sorvin
