#pragma once

#include "platform/KeyCommandOrder.h"
#include "platform/KeyEventTap.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>

namespace sorvin {

// `sorvin --dictation-key down|up|toggle` reaching the running copy: the copy owns the bus name
// se.quentor.sorvin on the session bus and takes the command from the same user only. A
// compositor binding (sway, Hyprland, a GNOME custom shortcut) runs the command on the key's
// press and release, or toggles hands-free dictation. A command says when it ran (boot time), so
// a release that overtakes its press on the way still makes one press and release; a moment
// that cannot be one (before boot, still to come) is refused.
//
// The name is owned without letting anyone replace it; held by another program at the start,
// or lost, it is asked for again in the bus's queue, so the bus hands it back once the other
// leaves. The client sends only to a name owner running as its own user.
class SessionBusKeyCommands final : public QDBusVirtualObject, public KeyEventTap {
public:
    static constexpr const char *busName = "se.quentor.sorvin";
    static constexpr const char *objectPath = "/se/quentor/sorvin/DictationKey";
    static constexpr const char *interfaceName = "se.quentor.sorvin.DictationKey";

    explicit SessionBusKeyCommands(QDBusConnection bus = QDBusConnection::sessionBus());
    ~SessionBusKeyCommands() override;

    Status start(Handler handler) override;
    void stop() override;
    bool isRunning() const override { return m_registered; }
    bool hasKey(ModifierKey) const override { return true; }

    // The client's side: sends `action` ("down", "up" or "toggle") to the running copy, with the
    // boot-time moment the command ran; without one, as clients before the moment did.
    static Status send(const QString &action, std::optional<Instant> ranAt, QDBusConnection bus = QDBusConnection::sessionBus());
    // As send(), for a command nobody watches (a binding's): a failure other than a wrong
    // action is also shown as a desktop notification.
    static Status sendAndNotify(const QString &action, std::optional<Instant> ranAt,
                                QDBusConnection bus = QDBusConnection::sessionBus());

    // Whether the copy holds the bus name now (rather than waiting in its queue).
    bool ownsName() const { return m_ownsName; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &path) const override;

private:
    void askForName();
    void holdBounded();

    QDBusConnection m_bus;
    Handler m_handler;
    KeyCommandOrder m_order;
    bool m_registered = false;
    bool m_ownsName = false;
    QMetaObject::Connection m_acquired;
    QMetaObject::Connection m_lost;
};

}  // namespace sorvin
