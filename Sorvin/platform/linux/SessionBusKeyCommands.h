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
// a release that overtakes its press on the way still makes one press and release.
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

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &path) const override;

private:
    QDBusConnection m_bus;
    Handler m_handler;
    KeyCommandOrder m_order;
    bool m_registered = false;
};

}  // namespace sorvin
