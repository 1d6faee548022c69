/*
 * Sends requests to a desktop portal over D-Bus and brings the answers back to the caller. An
 * answer arrives as a Response signal on the request's own object path, so the client listens
 * there before it makes the call. Requests still out are kept in m_pending: an answer, a failed
 * call or the timeout removes the entry through finish(), a cancel removes it without telling the
 * handler, and whatever comes later finds nothing. Sessions are followed by path in m_sessions
 * until they close. Requests and session calls belong on the main thread.
 */
#include "platform/linux/portal/PortalClient.h"

#include "platform/MainQueue.h"

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>

#include <algorithm>

namespace sorvin {

namespace {

const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString kResponse = QStringLiteral("Response");
const QString kClosed = QStringLiteral("Closed");
const QString kClose = QStringLiteral("Close");

Error portalError(QString description, int code)
{
    return Error::make(std::move(description), QStringLiteral("portal"), code);
}

}  // namespace

// The source is left without a client, so a request has one handle at a time and cancelling the
// emptied one does nothing.
PortalRequest::PortalRequest(PortalRequest &&other) noexcept
    : m_client(std::exchange(other.m_client, nullptr)), m_id(std::exchange(other.m_id, 0))
{
}

PortalRequest &PortalRequest::operator=(PortalRequest &&other) noexcept
{
    // The request held so far is cancelled before the new one is taken over. Without the test,
    // moving a handle onto itself would cancel its own request.
    if (this != &other) {
        cancel();
        m_client = std::exchange(other.m_client, nullptr);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void PortalRequest::cancel()
{
    // The pointer is cleared before the call, so a second cancel() does nothing. If the request
    // has been answered already, the client no longer knows the id and ignores it.
    if (PortalClient *client = std::exchange(m_client, nullptr))
        client->cancel(m_id);
}

bool PortalRequest::isPending() const { return m_client && m_client->isPending(m_id); }

PortalClient::PortalClient(QDBusConnection bus, QString service, Clock *clock)
    : m_bus(std::move(bus)), m_service(std::move(service)), m_clock(clock)
{
}

PortalClient::~PortalClient()
{
    // Requests still out are taken back; their handles outlive nothing (they point here).
    while (!m_pending.empty())
        cancel(m_pending.begin()->first);
    while (!m_sessions.empty())
        unwatchSession(m_sessions.begin()->first);
}

// Stores the unique bus name behind the service; without a bus interface or an owner the name is
// empty and the result false. The lookup blocks until the bus replies.
bool PortalClient::findOwner()
{
    const QDBusReply<QString> owner = m_bus.interface() ? m_bus.interface()->serviceOwner(m_service) : QDBusReply<QString>();
    m_owner = owner.isValid() ? owner.value() : QString();
    return !m_owner.isEmpty();
}

QString PortalClient::newHandleToken(const char *prefix)
{
    // One counter for the process: its portal backends share the session bus's unique name, and
    // a path two requests shared would hand one's answer to the other.
    static std::uint64_t next = 0;
    return QString::fromLatin1(prefix) + QString::number(++next);
}

// The portal forms a request's path from the caller's unique name and the token, so it is known
// before the call: ":1.42" with the token "x7" gives /request/1_42/x7 below kPath.
QString PortalClient::requestPath(const QString &token) const
{
    QString sender = m_bus.baseService();
    sender.remove(0, sender.startsWith(u':') ? 1 : 0);
    sender.replace(u'.', u'_');
    return QStringLiteral("%1/request/%2/%3").arg(QLatin1String(kPath), sender, token);
}

// A handle may come as an object path or as a plain string. QVariant does not treat an object path
// as a string, hence the branch of its own.
QString PortalClient::handlePath(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

// Returns at once with the handle. The handler runs later and at most once, and not at all if the
// request is cancelled first.
PortalRequest PortalClient::request(const QString &interface, const QString &method, QList<QVariant> arguments,
                                    QVariantMap options, Answered answered)
{
    SORVIN_MAIN_THREAD_ONLY();
    const QString token = newHandleToken();
    // The token makes the portal use the path computed below. The options are appended last, where
    // portal methods take them.
    options.insert(QStringLiteral("handle_token"), token);
    arguments.append(options);
    const std::uint64_t id = ++m_nextId;
    Pending &pending = m_pending[id];
    pending.path = requestPath(token);
    pending.answered = std::move(answered);
    // The callbacks capture the id rather than the entry, because the request may be gone by the
    // time they run; isPending() tells.
    pending.timeout = clock().scheduleAfter(seconds(kAnswerTimeoutSeconds), [this, id] {
        if (!isPending(id))
            return;
        Pending &pending = m_pending.at(id);
        pending.timeout.release();  // firing now: nothing left to unschedule
        const QString path = pending.path;
        QDBusMessage close = QDBusMessage::createMethodCall(m_service, path, kRequestInterface, kClose);
        // A portal that is not running has no dialog to close, so this call must not start one.
        close.setAutoStartService(false);
        m_bus.asyncCall(close);
        finish(id, portalError(QStringLiteral("The desktop did not answer in time."), noAnswer));
    });
    // Listening before the call: the answer may come before the call's reply.
    listen(pending.path);

    QDBusMessage call = QDBusMessage::createMethodCall(m_service, QLatin1String(kPath), interface, method);
    call.setArguments(arguments);
    // The watcher is a child of this client and the connection has it as context, so no reply is
    // delivered once the client is gone.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, id, watcher] {
        watcher->deleteLater();
        // The response may have come before the method's reply, or the request may have been
        // cancelled; the reply then has nothing left to do.
        if (!isPending(id))
            return;
        const QDBusMessage reply = watcher->reply();
        if (reply.type() == QDBusMessage::ErrorMessage) {
            finish(id, portalError(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage(), callFailed));
            return;
        }
        // Portals before 0.9 answered on a path of their own choosing: listen there instead.
        if (!reply.arguments().isEmpty())
            moveRequest(id, qdbus_cast<QDBusObjectPath>(reply.arguments().constFirst()).path());
    });
    return PortalRequest(this, id);
}

// The awaitable form of request(). The parameters are taken by value because the coroutine
// outlives the caller's expression and needs copies of its own.
Task<Result<QVariantMap>> PortalClient::ask(QString interface, QString method, QList<QVariant> arguments, QVariantMap options)
{
    Continuation<Result<QVariantMap>> done;
    // Held across the wait: a Task dropped meanwhile takes the request back.
    PortalRequest pending = request(interface, method, std::move(arguments), std::move(options),
                                    [done](Result<QVariantMap> result) { done.resume(std::move(result)); });
    Result<QVariantMap> result = co_await done;
    co_return result;
}

void PortalClient::listen(const QString &path)
{
    m_bus.connect(m_service, path, kRequestInterface, kResponse, this, SLOT(onResponse(QDBusMessage)));
}

void PortalClient::stopListening(const QString &path)
{
    m_bus.disconnect(m_service, path, kRequestInterface, kResponse, this, SLOT(onResponse(QDBusMessage)));
}

// The id must be pending, since at() throws otherwise. For a portal that used the computed path
// this changes nothing; otherwise the subscription moves and the entry follows, as onResponse()
// finds requests by path.
void PortalClient::moveRequest(std::uint64_t id, const QString &path)
{
    Pending &pending = m_pending.at(id);
    if (path.isEmpty() || path == pending.path)
        return;
    stopListening(pending.path);
    pending.path = path;
    listen(path);
}

void PortalClient::onResponse(const QDBusMessage &message)
{
    // The bus filters by the portal's name already; a message from anyone but its owner is no
    // answer.
    if (!isFromPortal(message))
        return;
    // The signal does not carry the id, so the object path is what ties it to its request. A path
    // without an entry belongs to a request that is already over.
    auto found = std::find_if(m_pending.begin(), m_pending.end(),
                              [&](const auto &entry) { return entry.second.path == message.path(); });
    if (found == m_pending.end())
        return;
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2) {
        finish(found->first, portalError(QStringLiteral("The desktop's answer could not be read."), callFailed));
        return;
    }
    // 0 means success, with the results in the second argument. The code for a declined dialog
    // gets its own message, and other codes are passed on as the error's code.
    const uint code = args[0].toUInt();
    if (code == 0) {
        finish(found->first, qdbus_cast<QVariantMap>(args[1]));
        return;
    }
    finish(found->first, code == refused ? portalError(QStringLiteral("The desktop's dialog was declined."), refused)
                                         : portalError(QStringLiteral("The desktop ended the request."), int(code)));
}

// Completes a request with a result or an error. The entry leaves the map before the handler runs,
// so a handler that cancels finds nothing and no second result can reach it.
void PortalClient::finish(std::uint64_t id, Result<QVariantMap> result)
{
    auto found = m_pending.find(id);
    if (found == m_pending.end())
        return;
    Pending pending = std::move(found->second);
    m_pending.erase(found);
    stopListening(pending.path);
    pending.timeout.cancel();
    // Last: the handler may start the next request, or drop the object that holds this one.
    if (pending.answered)
        pending.answered(std::move(result));
}

// Takes a request back: the handler is dropped uncalled and the portal is asked to close the
// dialog. The path is copied first because it is still needed after the entry is erased.
void PortalClient::cancel(std::uint64_t id)
{
    auto found = m_pending.find(id);
    if (found == m_pending.end())
        return;
    const QString path = found->second.path;
    m_pending.erase(found);
    stopListening(path);
    QDBusMessage close = QDBusMessage::createMethodCall(m_service, path, kRequestInterface, kClose);
    close.setAutoStartService(false);
    m_bus.asyncCall(close);
}

// Keeps one handler per session. Watching a session again replaces the handler but not the signal
// connection, so a single Closed signal is not delivered twice.
void PortalClient::watchSession(const QString &session, std::function<void()> closed)
{
    SORVIN_MAIN_THREAD_ONLY();
    if (session.isEmpty())
        return;
    if (!m_sessions.count(session))
        m_bus.connect(m_service, session, kSessionInterface, kClosed, this, SLOT(onSessionClosed(QDBusMessage)));
    m_sessions[session] = std::move(closed);
}

void PortalClient::unwatchSession(const QString &session)
{
    if (m_sessions.erase(session))
        m_bus.disconnect(m_service, session, kSessionInterface, kClosed, this, SLOT(onSessionClosed(QDBusMessage)));
}

void PortalClient::closeSession(const QString &session)
{
    SORVIN_MAIN_THREAD_ONLY();
    if (session.isEmpty())
        return;
    // Unwatched before the call, so a close asked for by the program itself does not come back
    // through the closed handler.
    unwatchSession(session);
    QDBusMessage close = QDBusMessage::createMethodCall(m_service, session, kSessionInterface, kClose);
    close.setAutoStartService(false);
    m_bus.asyncCall(close);
}

void PortalClient::onSessionClosed(const QDBusMessage &message)
{
    if (!isFromPortal(message))
        return;
    auto found = m_sessions.find(message.path());
    if (found == m_sessions.end())
        return;
    // The handler is moved out because unwatching erases its entry. It runs last, when the session
    // is already forgotten, so it can watch a new one.
    std::function<void()> closed = std::move(found->second);
    unwatchSession(message.path());
    if (closed)
        closed();
}

}  // namespace sorvin
