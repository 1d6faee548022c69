#pragma once

#include "platform/SessionProbe.h"

#include <QDBusConnection>
#include <QStringList>

#include <functional>

namespace sorvin {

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
                               std::optional<QStringList> configFolders = std::nullopt);

    SessionFacts probe() override;

    // kwinrc's [Xwayland] XwaylandEavesdrops from the first of `folders` that sets it.
    static SessionFacts::Eavesdrops readXwaylandEavesdrops(const QStringList &folders);
    // The compositor's globals, or none when it cannot be reached within a second.
    static std::map<QString, quint32> waylandGlobals(const QString &displayName);
    static std::map<QString, quint32> portalInterfaces(const QDBusConnection &bus);

private:
    QDBusConnection m_bus;
    Environment m_environment;
    QStringList m_configFolders;
};

}  // namespace sorvin
