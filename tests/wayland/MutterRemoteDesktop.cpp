/*
 * Drives one remote desktop session of mutter over D-Bus: start() creates and starts it, key() and
 * keyAndWait() press keys in it, and stop() ends it. m_session holds the object path of the
 * running session and doubles as the open flag, so the key methods do nothing while it is empty. A
 * session ends through stop() or through mutter's Closed signal, and only the signal runs the
 * owner's callback.
 */
#include "wayland/MutterRemoteDesktop.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>

namespace sorvin::test {

namespace {

const QString kService = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kSessionInterface = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
constexpr int kCallLimitMs = 5000;

}  // namespace

// The object's address in the connection name keeps connectToBus() from handing back a connection
// that another live instance has opened under the same name.
MutterRemoteDesktop::MutterRemoteDesktop(const QString &busAddress, std::function<void()> closed)
    : m_bus(QDBusConnection::connectToBus(busAddress, QStringLiteral("mutter-remote-desktop-%1").arg(quintptr(this)))),
      m_closed(std::move(closed))
{
}

MutterRemoteDesktop::~MutterRemoteDesktop()
{
    stop();
    QDBusConnection::disconnectFromBus(m_bus.name());
}

bool MutterRemoteDesktop::start()
{
    stop();
    const QDBusMessage created = m_bus.call(
        QDBusMessage::createMethodCall(kService, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), kService, QStringLiteral("CreateSession")),
        QDBus::Block, kCallLimitMs);
    if (created.type() != QDBusMessage::ReplyMessage || created.arguments().isEmpty()) {
        m_lastError = QStringLiteral("CreateSession: ") + created.errorMessage();
        return false;
    }
    const QString session = qdbus_cast<QDBusObjectPath>(created.arguments().constFirst()).path();
    // Subscribed before Start, so a Closed that follows at once is not missed.
    m_bus.connect(kService, session, kSessionInterface, QStringLiteral("Closed"), this, SLOT(sessionClosed()));
    const QDBusMessage started =
        m_bus.call(QDBusMessage::createMethodCall(kService, session, kSessionInterface, QStringLiteral("Start")), QDBus::Block, kCallLimitMs);
    if (started.type() != QDBusMessage::ReplyMessage) {
        m_lastError = QStringLiteral("Start: ") + started.errorMessage();
        m_bus.disconnect(kService, session, kSessionInterface, QStringLiteral("Closed"), this, SLOT(sessionClosed()));
        return false;
    }
    // Set only after Start has succeeded, so a failed start leaves isOpen() false.
    m_session = session;
    return true;
}

void MutterRemoteDesktop::key(int evdevCode, bool pressed)
{
    if (m_session.isEmpty())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, m_session, kSessionInterface, QStringLiteral("NotifyKeyboardKeycode"));
    call.setArguments({uint(evdevCode), pressed});
    m_bus.send(call);  // in order on this connection, as the portal backend passes them on
}

bool MutterRemoteDesktop::keyAndWait(int evdevCode, bool pressed)
{
    if (m_session.isEmpty())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, m_session, kSessionInterface, QStringLiteral("NotifyKeyboardKeycode"));
    call.setArguments({uint(evdevCode), pressed});
    return m_bus.call(call, QDBus::Block, kCallLimitMs).type() == QDBusMessage::ReplyMessage;
}

void MutterRemoteDesktop::stop()
{
    if (m_session.isEmpty())
        return;
    // Closed is disconnected before Stop goes out, so a session ended from here does not run the
    // owner's callback.
    const QString session = std::exchange(m_session, QString());
    m_bus.disconnect(kService, session, kSessionInterface, QStringLiteral("Closed"), this, SLOT(sessionClosed()));
    m_bus.call(QDBusMessage::createMethodCall(kService, session, kSessionInterface, QStringLiteral("Stop")), QDBus::Block, kCallLimitMs);
}

void MutterRemoteDesktop::sessionClosed()
{
    // Cleared before the callback: if that leads back into stop(), it returns at once and sends
    // nothing to a session that is gone.
    m_session.clear();
    if (m_closed)
        m_closed();
}

}  // namespace sorvin::test
