/*
 * Finds and removes stale shortcut components in KGlobalAccel through a chain of asynchronous
 * D-Bus calls. removeAll() lists the components, inspect() checks each candidate by name and
 * contents before sweeping it, and settle() counts finished branches and reports once the last one
 * is done. The branches share m_pending, m_removed and m_done, so one pass must end before the
 * next begins.
 */
#include "platform/linux/desktops/KdeShortcutLeftovers.h"

#include "platform/Log.h"
#include "platform/linux/portal/PortalGlobalShortcutKeyTap.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QRegularExpression>

namespace sorvin {

namespace {

const QString kGlobalAccelService = QStringLiteral("org.kde.kglobalaccel");
const QString kGlobalAccelComponent = QStringLiteral("org.kde.kglobalaccel.Component");

Logger leftoversLog() { return Logger("key"); }

}  // namespace

KdeShortcutLeftovers::KdeShortcutLeftovers(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus)) {}

bool KdeShortcutLeftovers::isLeftoverName(const QString &component)
{
    // Matches "sorvin2_42", but neither "sorvin2_" nor "sorvin2_4a".
    static const QRegularExpression name(QStringLiteral("^sorvin2_[0-9]+$"));
    return name.match(component).hasMatch();
}

void KdeShortcutLeftovers::removeAll(std::function<void(const QStringList &)> done)
{
    m_done = std::move(done);
    m_removed.clear();
    // The list call holds one count itself. With two candidates the count rises to 3 before its
    // own settle(), so it cannot reach zero while paths are still being handed out.
    m_pending = 1;
    QDBusMessage list = QDBusMessage::createMethodCall(kGlobalAccelService, QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"),
                                                       QStringLiteral("allComponents"));
    list.setAutoStartService(false);  // nothing to clean where KDE's shortcuts do not run
    // The watchers are children of this object: if it is destroyed midway they go with it, and
    // done is not called.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(list), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QList<QDBusObjectPath>> paths = *w;
        if (!paths.isError()) {
            for (const QDBusObjectPath &path : paths.value())
                inspect(path.path());
        }
        // Also reached when the list call failed, in which case done gets an empty list.
        settle();
    });
}

// A component is asked its own name (its path spells it with some characters replaced) and its
// shortcuts before anything is removed.
void KdeShortcutLeftovers::inspect(const QString &path)
{
    // A cheap first filter on the last path segment, which spares a call for unrelated components.
    // It takes no count, so it must not settle.
    if (!isLeftoverName(path.section(QLatin1Char('/'), -1)))
        return;
    // From here each way out of the chain must call settle() exactly once, or done comes too early
    // or not at all.
    ++m_pending;
    QDBusMessage nameCall = QDBusMessage::createMethodCall(kGlobalAccelService, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    nameCall << kGlobalAccelComponent << QStringLiteral("uniqueName");
    auto *named = new QDBusPendingCallWatcher(m_bus.asyncCall(nameCall), this);
    connect(named, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> name = *w;
        const QString component = name.isError() ? QString() : name.value().variant().toString();
        // The path alone does not prove the name: "sorvin2-42" could also appear there as
        // "sorvin2_42". A failed call leaves the name empty, which does not match either.
        if (!isLeftoverName(component)) {
            settle();
            return;
        }
        auto *listed = new QDBusPendingCallWatcher(
            m_bus.asyncCall(QDBusMessage::createMethodCall(kGlobalAccelService, path, kGlobalAccelComponent, QStringLiteral("shortcutNames"))), this);
        connect(listed, &QDBusPendingCallWatcher::finished, this, [this, component, path](QDBusPendingCallWatcher *l) {
            l->deleteLater();
            const QDBusPendingReply<QStringList> names = *l;
            const QString ours = QString::fromLatin1(PortalGlobalShortcutKeyTap::shortcutId);
            // Demands exactly one shortcut with our id. An empty list, or ours beside another one,
            // leaves the component untouched.
            if (names.isError() || names.value() != QStringList{ours}) {
                settle();
                return;
            }
            // Marked as no longer registered by any program, then swept: KGlobalAccel's own clean-up
            // removes such shortcuts and a component left without any.
            QDBusMessage inactive = QDBusMessage::createMethodCall(kGlobalAccelService, QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"),
                                                                   QStringLiteral("setInactive"));
            // KGlobalAccel identifies an action by four strings: component and action id, then the
            // display names of both. The last is left empty.
            inactive << QStringList{component, ours, component, QString()};
            m_bus.asyncCall(inactive);  // ordered before the sweep on the same connection
            auto *sweeping = new QDBusPendingCallWatcher(
                m_bus.asyncCall(QDBusMessage::createMethodCall(kGlobalAccelService, path, kGlobalAccelComponent, QStringLiteral("cleanUp"))), this);
            connect(sweeping, &QDBusPendingCallWatcher::finished, this, [this, component](QDBusPendingCallWatcher *r) {
                r->deleteLater();
                // The reply tells whether anything was removed. A plain false is neither logged
                // nor added to the list.
                const QDBusPendingReply<bool> removed = *r;
                if (removed.isError()) {
                    leftoversLog().error("the old shortcut entry %s could not be removed: %s", qUtf8Printable(component),
                                qUtf8Printable(removed.error().message()));
                } else if (removed.value()) {
                    leftoversLog().info("removed the old shortcut entry %s, left by an earlier version", qUtf8Printable(component));
                    m_removed << component;
                }
                settle();
            });
        });
    });
}

void KdeShortcutLeftovers::settle()
{
    if (--m_pending > 0 || !m_done)
        return;
    // m_done is emptied before the call, so a later settle() cannot report twice; a moved-from
    // std::function is not guaranteed to be empty, hence the explicit reset.
    const auto done = std::move(m_done);
    m_done = nullptr;
    done(m_removed);
}

}  // namespace sorvin
