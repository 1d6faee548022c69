/*
 * Carries presses of the dictation key over the session bus, with both the receiving and the
 * sending side here. The receiver registers an object and then a bus name; handleMessage() checks
 * the caller, the arguments and the time stamp, answers, and passes the command to m_order, whose
 * callback calls the handler. The sender finds the owner of that name, checks that it runs as the
 * same user and calls its connection directly. start() and stop() frame the receiving side, and
 * m_registered and m_ownsName record how far it has got. The sending side needs no instance.
 */
#include "platform/linux/system/SessionBusKeyCommands.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/linux/xdg/DesktopNotifier.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <unistd.h>

namespace sorvin {

namespace {

// Shared by both sides, so send() refuses the same words as handleMessage(). The match is exact:
// "Down" gives nullopt.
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

Logger keyCommandsLog() { return Logger("key-commands"); }

// The error code by which sendAndNotify() tells a missing Sorvin from other failures.
constexpr int kNotRunning = 1;

}  // namespace

// Commands reach the handler only through m_order's callback. The event carries the time of that
// callback, not the moment the sender's command ran. The handler is tested there because stop()
// clears it.
SessionBusKeyCommands::SessionBusKeyCommands(QDBusConnection bus)
    : m_bus(std::move(bus)), m_order(Clock::current(), [this](KeyTapEvent::Type type) {
          if (m_handler)
              m_handler(KeyTapEvent{type, std::nullopt, 0, false, toSeconds(Clock::current().now().time_since_epoch())});
      })
{
    m_order.onHoldBounded = [this] { holdBounded(); };
}

// The bus holds a plain pointer to this object, so it must be unregistered before the object goes.
SessionBusKeyCommands::~SessionBusKeyCommands() { stop(); }

// Calling this again while registered only swaps the handler. The object is registered before the
// name is asked for, so a sender that finds the name also finds something to answer it.
Status SessionBusKeyCommands::start(Handler handler)
{
    SORVIN_MAIN_THREAD_ONLY();
    m_handler = std::move(handler);
    if (m_registered)
        return Status::success();
    if (!m_bus.isConnected())
        return Error::make(QStringLiteral("No session bus: sorvin --dictation-key cannot reach Sorvin."), QStringLiteral("key-commands"));
    if (!m_bus.registerVirtualObject(QLatin1String(objectPath), this))
        return Error::make(QStringLiteral("The key command object is taken."), QStringLiteral("key-commands"));
    QDBusConnectionInterface *bus = m_bus.interface();
    // Tells when a queued request is granted later. If askForName() has already set m_ownsName,
    // the signal is passed over and nothing is logged.
    m_acquired = QObject::connect(bus, &QDBusConnectionInterface::serviceRegistered, this, [this](const QString &name) {
        if (name != QLatin1String(busName) || m_ownsName)
            return;
        m_ownsName = true;
        keyCommandsLog().info("the bus name %s is Sorvin's again: key commands reach it", busName);
    });
    m_lost = QObject::connect(bus, &QDBusConnectionInterface::serviceUnregistered, this, [this](const QString &name) {
        if (name != QLatin1String(busName) || !m_ownsName)
            return;
        m_ownsName = false;
        keyCommandsLog().error("lost the bus name %s; asking for it again", busName);
        askForName();
    });
    // Set before asking, because on failure askForName() calls stop(), which undoes the
    // registration only when this is true. The test after the call reads the flag back to learn of
    // that failure.
    m_registered = true;
    askForName();
    if (!m_registered)
        return Error::make(QStringLiteral("The session bus did not answer for the name %1.").arg(QLatin1String(busName)), QStringLiteral("key-commands"));
    return Status::success();
}

// Nobody may replace the owner: a program taking the name would get the commands of the key. An
// older copy is ended before this copy asks, and the bus queue hands over a name still held.
void SessionBusKeyCommands::askForName()
{
    // Three outcomes: an invalid reply undoes everything through stop(); ServiceRegistered means
    // the name is held now; a queued request leaves m_ownsName false, yet start() still succeeds
    // and the serviceRegistered signal follows once the holder lets go.
    const auto reply = m_bus.interface()->registerService(QLatin1String(busName), QDBusConnectionInterface::QueueService,
                                                          QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        keyCommandsLog().error("the bus name %s could not be asked for: %s", busName, qUtf8Printable(reply.error().message()));
        stop();
        return;
    }
    m_ownsName = reply.value() == QDBusConnectionInterface::ServiceRegistered;
    if (!m_ownsName)
        keyCommandsLog().error("another program holds the bus name %s; key commands reach Sorvin once it lets go", busName);
}

void SessionBusKeyCommands::stop()
{
    SORVIN_MAIN_THREAD_ONLY();
    // Cleared before the m_registered test, since a start() that failed early has already stored
    // its handler.
    m_handler = nullptr;
    m_order.reset();
    if (!m_registered)
        return;
    m_registered = false;
    // Both signals are disconnected before the name is released; otherwise giving it up here could
    // look like a loss and askForName() would take it back.
    QObject::disconnect(m_acquired);
    QObject::disconnect(m_lost);
    m_bus.unregisterObject(QLatin1String(objectPath));
    m_bus.unregisterService(QLatin1String(busName));
    m_ownsName = false;
}

// Runs through m_order.onHoldBounded. It only logs and notifies, and sends no event to the handler
// itself.
void SessionBusKeyCommands::holdBounded()
{
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(KeyCommandOrder::longestHold).count();
    keyCommandsLog().error("no release came %lld minutes after the key command's press: taken as released", static_cast<long long>(minutes));
    DesktopNotifier(m_bus).post(QStringLiteral("Sorvin let go of the dictation key"),
                                QStringLiteral("No release came from the key's binding within %1 minutes, so Sorvin took the key as "
                                               "released and ended any recording it had begun.")
                                    .arg(minutes));
}

// A virtual object has no generated description, so this text must be kept in step with the
// members and signatures that handleMessage() accepts: "s" for Key and "sx" for KeyAt.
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
    // Returning false leaves the message to Qt, which answers with an error. Once the member is
    // known, each path below sends its own reply and returns true.
    if (message.interface() != QLatin1String(interfaceName) || (!stamped && message.member() != QLatin1String("Key")))
        return false;
    // The session bus is the user's own, but only the user may dictate with Sorvin.
    const auto uid = m_bus.interface()->serviceUid(message.service());
    // The uid comes from the bus daemon, looked up by the sender's connection, and not from
    // anything the message says. A failed lookup is refused like a foreign uid.
    if (!uid.isValid() || uid.value() != ::getuid()) {
        m_bus.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("Only the user running Sorvin may press its key.")));
        return true;
    }
    const QVariantList arguments = message.arguments();
    // The signature is checked before any argument is touched: constFirst() and at(1) need the
    // arguments to be there. KeyAt with the action alone is "s" instead of "sx" and gets
    // InvalidArgs.
    const bool wellFormed = stamped ? message.signature() == QLatin1String("sx") : message.signature() == QLatin1String("s");
    const auto type = wellFormed ? typeOf(arguments.constFirst().toString()) : std::nullopt;
    if (!type) {
        m_bus.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("The action is down, up or toggle.")));
        return true;
    }
    // The number is a count of Duration ticks, just as send() writes it from time_since_epoch().
    // Key carries none and leaves this empty.
    const std::optional<Instant> ranAt = stamped ? std::optional<Instant>(Instant(Duration(arguments.at(1).toLongLong()))) : std::nullopt;
    if (!m_order.isPlausible(ranAt)) {
        m_bus.send(message.createErrorReply(QDBusError::InvalidArgs,
                                            QStringLiteral("The moment the command ran is not one of this computer's boot clock.")));
        return true;
    }
    // Answered before the command is taken, so the sender, which waits at most two seconds, is not
    // held up by what the handler does. The reply says the command was well formed, not that a
    // handler was set.
    m_bus.send(message.createReply());
    if (m_handler)
        m_order.take(*type, ranAt);
    return true;
}

Status SessionBusKeyCommands::send(const QString &action, std::optional<Instant> ranAt, QDBusConnection bus)
{
    // Checked before the bus is used, so a mistyped action is reported as a usage error even with
    // no session bus.
    if (!typeOf(action))
        return Error::make(QStringLiteral("--dictation-key takes down, up or toggle."), QStringLiteral("usage"));
    if (!bus.isConnected())
        return Error::make(QStringLiteral("No session bus to reach Sorvin on."), QStringLiteral("key-commands"));
    // Sent to the owner's own connection once it is known to run as this user: whatever holds the
    // name, the key goes to no one else.
    const QDBusReply<QString> owner = bus.interface()->serviceOwner(QLatin1String(busName));
    // A name without an owner means Sorvin is not running and gets kNotRunning; other failures
    // keep the bus's own text.
    if (!owner.isValid()) {
        if (owner.error().name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") || owner.error().type() == QDBusError::ServiceUnknown)
            return Error::make(QStringLiteral("Sorvin is not running."), QStringLiteral("key-commands"), kNotRunning);
        return Error::make(owner.error().message(), QStringLiteral("key-commands"));
    }
    const QDBusReply<uint> uid = bus.interface()->serviceUid(owner.value());
    if (!uid.isValid() || uid.value() != ::getuid())
        return Error::make(QStringLiteral("The program holding the bus name %1 is not this user's Sorvin; the key was not sent.")
                               .arg(QLatin1String(busName)),
                           QStringLiteral("key-commands"));
    // Only call(true) reads ranAt, so it may be used only when ranAt holds a value.
    const auto call = [&](bool stamped) {
        QDBusMessage message = QDBusMessage::createMethodCall(owner.value(), QLatin1String(objectPath), QLatin1String(interfaceName),
                                                              stamped ? QStringLiteral("KeyAt") : QStringLiteral("Key"));
        message << action;
        if (stamped)
            message << qlonglong(ranAt->time_since_epoch().count());
        // Waits with the event loop running, so a copy on another connection of this process answers.
        return bus.call(message, QDBus::BlockWithGui, 2000);
    };
    // Only an unknown method or interface leads to a second call, because then the first was
    // surely not carried out. A timeout is not tried again: the command may have been taken, and a
    // repeated toggle would undo it.
    QDBusMessage reply = call(ranAt.has_value());
    // A copy from before the moment was sent still takes the command without it (Qt answers an
    // unknown method of a virtual object as an unknown interface).
    if (ranAt && reply.type() == QDBusMessage::ErrorMessage
        && (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")
            || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface")))
        reply = call(false);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // The owner left between the look and the call.
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
            || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            return Error::make(QStringLiteral("Sorvin is not running."), QStringLiteral("key-commands"), kNotRunning);
        return Error::make(reply.errorMessage(), QStringLiteral("key-commands"));
    }
    return Status::success();
}

// For a key binding, where nobody sees the command's output: a failure is also shown as a desktop
// notification, and the status of send() is returned unchanged.
Status SessionBusKeyCommands::sendAndNotify(const QString &action, std::optional<Instant> ranAt, QDBusConnection bus)
{
    const Status sent = send(action, ranAt, bus);
    // A wrong action word is a mistake in the command line, so it goes back to the caller without
    // a notification.
    if (sent || sent.error().domain == QLatin1String("usage"))
        return sent;
    const bool notRunning = sent.error().code == kNotRunning;
    const QString summary = notRunning ? QStringLiteral("Sorvin is not running") : QStringLiteral("Sorvin did not get the dictation key");
    const QString body = notRunning ? QStringLiteral("The dictation key's binding found no Sorvin to start or stop a dictation. Start Sorvin, "
                                                     "then press the key again.")
                                    : sent.error().description;
    // The command's process ends right after: the server is given a moment to take the notice.
    DesktopNotifier(bus).postAndWait(summary, body, 1000);
    return sent;
}

}  // namespace sorvin
