#include "support/FakeRemoteDesktopPortal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QCoreApplication>
#include <QMetaObject>

namespace sorvin::test {

namespace {

const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

QString escapedSender(QString sender)
{
    sender.remove(0, sender.startsWith(u':') ? 1 : 0);
    return sender.replace(u'.', u'_');
}

}  // namespace

FakeRemoteDesktopPortal::FakeRemoteDesktopPortal(const QString &address, const QString &connectionName)
    : m_bus(QDBusConnection::connectToBus(address, connectionName))
{
    m_serving = m_bus.isConnected() &&
                m_bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal"), this, QDBusConnection::SubPath) &&
                m_bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

FakeRemoteDesktopPortal::~FakeRemoteDesktopPortal()
{
    m_bus.unregisterObject(QStringLiteral("/org/freedesktop/portal"), QDBusConnection::UnregisterTree);
    m_bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    QDBusConnection::disconnectFromBus(m_bus.name());
}

// What a session probe reads: the interface and its version (2: restore tokens).
QString FakeRemoteDesktopPortal::introspect(const QString &path) const
{
    if (path != kPortalPath)
        return {};
    return QStringLiteral("<interface name=\"org.freedesktop.portal.RemoteDesktop\">"
                          "<property name=\"version\" type=\"u\" access=\"read\"/></interface>");
}

void FakeRemoteDesktopPortal::respond(const QString &requestPath, unsigned code, const QVariantMap &results)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(requestPath, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    signal.setArguments({code, results});
    m_bus.send(signal);
}

void FakeRemoteDesktopPortal::closeSession()
{
    if (openSession.isEmpty())
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(openSession, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
    signal.setArguments({QVariantMap()});
    m_bus.send(signal);
    openSession.clear();
    if (compositor)
        compositor->stop();
}

void FakeRemoteDesktopPortal::answerHeldKeys()
{
    for (const QDBusMessage &reply : std::exchange(m_heldKeyReplies, {}))
        m_bus.send(reply);
}

bool FakeRemoteDesktopPortal::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    const QString member = message.member();
    const QList<QVariant> args = message.arguments();
    if (message.interface() == QLatin1String("org.freedesktop.portal.Request") && member == QLatin1String("Close")) {
        closedRequests.push_back(message.path());
        m_bus.send(message.createReply());
        return true;
    }
    if (message.interface() == QLatin1String("org.freedesktop.portal.Session") && member == QLatin1String("Close")) {
        closedSessions.push_back(message.path());
        if (message.path() == openSession) {
            openSession.clear();
            if (compositor)
                compositor->stop();
        }
        m_bus.send(message.createReply());
        return true;
    }
    if (message.path() == kPortalPath && message.interface() == QLatin1String("org.freedesktop.DBus.Properties") &&
        member == QLatin1String("Get") && args.size() == 2 &&
        args[0].toString() == QLatin1String("org.freedesktop.portal.RemoteDesktop") && args[1].toString() == QLatin1String("version")) {
        m_bus.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(2u)))));
        return true;
    }
    if (message.path() != kPortalPath || message.interface() != QLatin1String("org.freedesktop.portal.RemoteDesktop") ||
        args.isEmpty())
        return false;
    if (member == QLatin1String("NotifyKeyboardKeycode") && args.size() == 4) {
        if (qdbus_cast<QDBusObjectPath>(args[0]).path() == openSession) {
            keys.emplace_back(args[2].toInt(), args[3].toUInt());
            if (compositor)
                compositor->key(args[2].toInt(), args[3].toUInt() != 0);
        }
        if (holdKeyReplies)
            m_heldKeyReplies.push_back(message.createReply());
        else
            m_bus.send(message.createReply());
        return true;
    }

    const QVariantMap options = qdbus_cast<QVariantMap>(args.constLast());
    const QString sender = escapedSender(message.service());
    const QString requestPath =
        QStringLiteral("%1/request/%2/%3").arg(kPortalPath, sender, options.value(QStringLiteral("handle_token")).toString());
    lastRequestPath = requestPath;
    unsigned code = 0;
    QVariantMap results;
    bool answer = true;
    if (member == QLatin1String("CreateSession")) {
        ++sessionsCreated;
        const QString session = QStringLiteral("%1/session/%2/%3")
                                    .arg(kPortalPath, sender, options.value(QStringLiteral("session_handle_token")).toString());
        results.insert(QStringLiteral("session_handle"), session);
    } else if (member == QLatin1String("SelectDevices")) {
        lastSelected = options;
        const QString offered = options.value(QStringLiteral("restore_token")).toString();
        if (rejectsOtherTokens && !offered.isEmpty() && offered != issuedToken) {
            m_bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.InvalidArgument"),
                                                QStringLiteral("Invalid restore token")));
            return true;
        }
    } else if (member == QLatin1String("Start")) {
        const QString offered = lastSelected.value(QStringLiteral("restore_token")).toString();
        const bool restored = consent == Consent::grant && !offered.isEmpty() && offered == issuedToken;
        if (!offered.isEmpty() && offered == issuedToken)
            issuedToken.clear();  // good for one start
        if (restored)
            ++consentsRestored;
        else
            ++consentsAsked;
        if (!restored && whileAsking)
            whileAsking();
        if (lastSelected.value(QStringLiteral("persist_mode")).toUInt() != 0 && consent == Consent::grant) {
            issuedToken = QStringLiteral("token-%1").arg(++m_tokens);
            results.insert(QStringLiteral("restore_token"), issuedToken);
        }
        switch (restored ? Consent::grant : consent) {
        case Consent::grant:
            if (compositor && !compositor->start()) {
                code = 2;
                break;
            }
            results.insert(QStringLiteral("devices"), QVariant::fromValue(devicesGranted));
            openSession = qdbus_cast<QDBusObjectPath>(args[0]).path();
            break;
        case Consent::refuse:
            code = 1;
            break;
        case Consent::endRequest:
            code = 2;
            break;
        case Consent::silent:
            answer = false;
            break;
        }
    } else {
        return false;
    }
    if (answer && responseBeforeReply)
        respond(requestPath, code, results);
    m_bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(requestPath))));
    if (answer && !responseBeforeReply) {
        // After the reply, from the event loop, as the real portal answers.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this, requestPath, code, results] { respond(requestPath, code, results); },
            Qt::QueuedConnection);
    }
    return true;
}

}  // namespace sorvin::test
