#include "platform/linux/SessionBusKeyCommands.h"

#include "platform/Clock.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <unistd.h>

namespace sorvin {

namespace {

std::optional<KeyTapEvent::Type> typeOf(const QString &action)
{
    if (action == QLatin1String("down"))
        return KeyTapEvent::Type::triggerDown;
    if (action == QLatin1String("up"))
        return KeyTapEvent::Type::triggerUp;
    if (action == QLatin1String("toggle"))
        return KeyTapEvent::Type::triggerToggle;
    return std::nullopt;
}

}  // namespace

SessionBusKeyCommands::SessionBusKeyCommands(QDBusConnection bus) : m_bus(std::move(bus)) {}

SessionBusKeyCommands::~SessionBusKeyCommands() { stop(); }

Status SessionBusKeyCommands::start(Handler handler)
{
    m_handler = std::move(handler);
    if (m_registered)
        return Status::success();
    if (!m_bus.isConnected())
        return Error::make(QStringLiteral("No session bus: sorvin --dictation-key cannot reach Sorvin."), QStringLiteral("key-commands"));
    if (!m_bus.registerVirtualObject(QLatin1String(objectPath), this))
        return Error::make(QStringLiteral("The key command object is taken."), QStringLiteral("key-commands"));
    // A copy taking over from an older one takes the name from it.
    const auto reply = m_bus.interface()->registerService(QLatin1String(busName), QDBusConnectionInterface::ReplaceExistingService,
                                                          QDBusConnectionInterface::AllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        m_bus.unregisterObject(QLatin1String(objectPath));
        return Error::make(QStringLiteral("Another program holds the bus name %1.").arg(QLatin1String(busName)), QStringLiteral("key-commands"));
    }
    m_registered = true;
    return Status::success();
}

void SessionBusKeyCommands::stop()
{
    m_handler = nullptr;
    if (!m_registered)
        return;
    m_bus.unregisterObject(QLatin1String(objectPath));
    m_bus.unregisterService(QLatin1String(busName));
    m_registered = false;
}

QString SessionBusKeyCommands::introspect(const QString &) const
{
    return QStringLiteral("<interface name=\"%1\"><method name=\"Key\"><arg name=\"action\" type=\"s\" direction=\"in\"/></method></interface>")
        .arg(QLatin1String(interfaceName));
}

bool SessionBusKeyCommands::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    if (message.interface() != QLatin1String(interfaceName) || message.member() != QLatin1String("Key"))
        return false;
    // The session bus is the user's own, but only the user may dictate with Sorvin.
    const auto uid = m_bus.interface()->serviceUid(message.service());
    if (!uid.isValid() || uid.value() != ::getuid()) {
        m_bus.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("Only the user running Sorvin may press its key.")));
        return true;
    }
    const auto type = message.arguments().size() == 1 ? typeOf(message.arguments().constFirst().toString()) : std::nullopt;
    if (!type) {
        m_bus.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("The action is down, up or toggle.")));
        return true;
    }
    m_bus.send(message.createReply());
    if (m_handler)
        m_handler(KeyTapEvent{*type, std::nullopt, 0, false, toSeconds(Clock::current().now().time_since_epoch())});
    return true;
}

Status SessionBusKeyCommands::send(const QString &action, QDBusConnection bus)
{
    if (!typeOf(action))
        return Error::make(QStringLiteral("--dictation-key takes down, up or toggle."), QStringLiteral("usage"));
    if (!bus.isConnected())
        return Error::make(QStringLiteral("No session bus to reach Sorvin on."), QStringLiteral("key-commands"));
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(busName), QLatin1String(objectPath), QLatin1String(interfaceName),
                                                       QStringLiteral("Key"));
    call << action;
    // Waits with the event loop running, so a copy on another connection of this process answers.
    const QDBusMessage reply = bus.call(call, QDBus::BlockWithGui, 2000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
            return Error::make(QStringLiteral("Sorvin is not running."), QStringLiteral("key-commands"));
        return Error::make(reply.errorMessage(), QStringLiteral("key-commands"));
    }
    return Status::success();
}

}  // namespace sorvin
