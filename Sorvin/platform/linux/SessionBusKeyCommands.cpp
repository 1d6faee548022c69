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

SessionBusKeyCommands::SessionBusKeyCommands(QDBusConnection bus)
    : m_bus(std::move(bus)), m_order(Clock::current(), [this](KeyTapEvent::Type type) {
          if (m_handler)
              m_handler(KeyTapEvent{type, std::nullopt, 0, false, toSeconds(Clock::current().now().time_since_epoch())});
      })
{
}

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
    m_order.reset();
    if (!m_registered)
        return;
    m_bus.unregisterObject(QLatin1String(objectPath));
    m_bus.unregisterService(QLatin1String(busName));
    m_registered = false;
}

QString SessionBusKeyCommands::introspect(const QString &) const
{
    return QStringLiteral("<interface name=\"%1\">"
                          "<method name=\"Key\"><arg name=\"action\" type=\"s\" direction=\"in\"/></method>"
                          "<method name=\"KeyAt\"><arg name=\"action\" type=\"s\" direction=\"in\"/>"
                          "<arg name=\"bootNanoseconds\" type=\"x\" direction=\"in\"/></method></interface>")
        .arg(QLatin1String(interfaceName));
}

bool SessionBusKeyCommands::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    const bool stamped = message.member() == QLatin1String("KeyAt");
    if (message.interface() != QLatin1String(interfaceName) || (!stamped && message.member() != QLatin1String("Key")))
        return false;
    // The session bus is the user's own, but only the user may dictate with Sorvin.
    const auto uid = m_bus.interface()->serviceUid(message.service());
    if (!uid.isValid() || uid.value() != ::getuid()) {
        m_bus.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("Only the user running Sorvin may press its key.")));
        return true;
    }
    const QVariantList arguments = message.arguments();
    const bool wellFormed = stamped ? message.signature() == QLatin1String("sx") : message.signature() == QLatin1String("s");
    const auto type = wellFormed ? typeOf(arguments.constFirst().toString()) : std::nullopt;
    if (!type) {
        m_bus.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("The action is down, up or toggle.")));
        return true;
    }
    m_bus.send(message.createReply());
    if (m_handler)
        m_order.take(*type, stamped ? std::optional<Instant>(Instant(Duration(arguments.at(1).toLongLong()))) : std::nullopt);
    return true;
}

Status SessionBusKeyCommands::send(const QString &action, std::optional<Instant> ranAt, QDBusConnection bus)
{
    if (!typeOf(action))
        return Error::make(QStringLiteral("--dictation-key takes down, up or toggle."), QStringLiteral("usage"));
    if (!bus.isConnected())
        return Error::make(QStringLiteral("No session bus to reach Sorvin on."), QStringLiteral("key-commands"));
    const auto call = [&](bool stamped) {
        QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(busName), QLatin1String(objectPath), QLatin1String(interfaceName),
                                                              stamped ? QStringLiteral("KeyAt") : QStringLiteral("Key"));
        message << action;
        if (stamped)
            message << qlonglong(ranAt->time_since_epoch().count());
        // Waits with the event loop running, so a copy on another connection of this process answers.
        return bus.call(message, QDBus::BlockWithGui, 2000);
    };
    QDBusMessage reply = call(ranAt.has_value());
    // A copy from before the moment was sent still takes the command without it (Qt answers an
    // unknown method of a virtual object as an unknown interface).
    if (ranAt && reply.type() == QDBusMessage::ErrorMessage
        && (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")
            || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface")))
        reply = call(false);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
            return Error::make(QStringLiteral("Sorvin is not running."), QStringLiteral("key-commands"));
        return Error::make(reply.errorMessage(), QStringLiteral("key-commands"));
    }
    return Status::success();
}

}  // namespace sorvin
