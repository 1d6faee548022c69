/*
 * Builds one Notify call and sends it over the bus given at construction, either without waiting
 * (post) or blocking for the reply (postAndWait). Both do nothing when the bus is not connected.
 */
#include "platform/linux/xdg/DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

namespace sorvin {

namespace {

QDBusMessage notification(const QString &summary, const QString &body)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(DesktopNotifier::service), QStringLiteral("/org/freedesktop/Notifications"),
                                                       QLatin1String(DesktopNotifier::service), QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("se.quentor.sorvin")}};
    // app name, replaces id, icon, summary, body, actions, hints, expiry (the server's default)
    call << QStringLiteral("Sorvin") << uint(0) << QStringLiteral("se.quentor.sorvin") << summary << body << QStringList() << hints
         << int(-1);
    return call;
}

}  // namespace

void DesktopNotifier::post(const QString &summary, const QString &body) const
{
    if (m_bus.isConnected())
        m_bus.asyncCall(notification(summary, body));
}

bool DesktopNotifier::postAndWait(const QString &summary, const QString &body, int waitMs) const
{
    if (!m_bus.isConnected())
        return false;
    // An error or a timeout comes back as another message type and so counts as not taken.
    // BlockWithGui keeps the event loop running during the wait, so other handlers of the caller's
    // program can run before this returns.
    return m_bus.call(notification(summary, body), QDBus::BlockWithGui, waitMs).type() == QDBusMessage::ReplyMessage;
}

}  // namespace sorvin
