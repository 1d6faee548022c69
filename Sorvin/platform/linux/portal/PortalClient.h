#pragma once

#include "platform/Clock.h"
#include "platform/Result.h"
#include "platform/Task.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>

namespace sorvin {

class PortalClient;

// One request in flight, as its caller holds it: destroyed or cancelled before the answer, the
// request is taken back (Request.Close: the desktop closes its dialog, and a late answer opens
// nothing) and its answer handler never runs.
class PortalRequest {
public:
    PortalRequest() = default;
    PortalRequest(PortalRequest &&other) noexcept;
    PortalRequest &operator=(PortalRequest &&other) noexcept;
    PortalRequest(const PortalRequest &) = delete;
    PortalRequest &operator=(const PortalRequest &) = delete;
    ~PortalRequest() { cancel(); }

    void cancel();
    bool isPending() const;

private:
    friend class PortalClient;
    PortalRequest(PortalClient *client, std::uint64_t id) : m_client(client), m_id(id) {}
    PortalClient *m_client = nullptr;
    std::uint64_t m_id = 0;
};

// The request protocol of xdg-desktop-portal, written once for every portal backend. A request
// is answered by a Response signal on a path made of the caller's unique name and a handle token;
// Sorvin listens there before it asks (the answer may come before the call's reply), takes the
// Response only from the unique name that owns the portal (anyone on the bus may send a signal
// of that name and path), and gives up after a time-out. A session's Closed counts likewise only
// from the portal's owner. Main thread only.
class PortalClient final : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kService = "org.freedesktop.portal.Desktop";
    static constexpr const char *kPath = "/org/freedesktop/portal/desktop";
    // How long the desktop may take to answer one request, its consent dialog included.
    static constexpr double kAnswerTimeoutSeconds = 120;

    // The error codes of a request without results: the portal's own response codes, and ours
    // for a request that got no Response at all.
    enum Code : int {
        refused = 1,     // the user said no
        ended = 2,       // the desktop ended the request otherwise
        noAnswer = -1,   // no Response in time
        callFailed = -2, // the call itself was answered with an error, or the answer was unreadable
    };

    // `clock` null: the current clock at each request.
    explicit PortalClient(QDBusConnection bus, QString service = QString::fromLatin1(kService), Clock *clock = nullptr);
    ~PortalClient() override;

    QDBusConnection bus() const { return m_bus; }
    const QString &service() const { return m_service; }

    // Looks up the unique name owning the portal now; false when nobody does. Every answer and
    // signal is taken from that name only.
    bool findOwner();
    const QString &owner() const { return m_owner; }
    // Whether `message` was sent by the portal's owner.
    bool isFromPortal(const QDBusMessage &message) const { return !m_owner.isEmpty() && message.service() == m_owner; }

    // A handle token used by no other request or session of this process.
    static QString newHandleToken(const char *prefix = "sorvin");
    // Where the portal answers the request with `token` for this connection.
    QString requestPath(const QString &token) const;
    // A handle in a result map or signal: an object path or, from older portals, a string.
    static QString handlePath(const QVariant &value);

    using Answered = std::function<void(Result<QVariantMap>)>;
    // Calls `method` of `interface` with `arguments` and `options` (last, a fresh handle token in
    // them) and hands `answered` the Response once: its results, or an Error with a `Code`.
    [[nodiscard]] PortalRequest request(const QString &interface, const QString &method, QList<QVariant> arguments,
                                        QVariantMap options, Answered answered);
    // The same awaited.
    Task<Result<QVariantMap>> ask(QString interface, QString method, QList<QVariant> arguments, QVariantMap options);

    // `closed` runs once when the portal closes the session at `session` (not when Sorvin does).
    void watchSession(const QString &session, std::function<void()> closed);
    // Closes the session at the desktop and stops watching it.
    void closeSession(const QString &session);

private slots:
    void onResponse(const QDBusMessage &message);
    void onSessionClosed(const QDBusMessage &message);

private:
    friend class PortalRequest;
    struct Pending {
        QString path;
        Answered answered;
        TimerHandle timeout;
    };
    void listen(const QString &path);
    void stopListening(const QString &path);
    void moveRequest(std::uint64_t id, const QString &path);
    void finish(std::uint64_t id, Result<QVariantMap> result);
    void cancel(std::uint64_t id);
    bool isPending(std::uint64_t id) const { return m_pending.count(id) > 0; }
    void unwatchSession(const QString &session);
    Clock &clock() const { return m_clock ? *m_clock : Clock::current(); }

    QDBusConnection m_bus;
    QString m_service;
    Clock *m_clock;
    QString m_owner;
    std::uint64_t m_nextId = 0;
    std::map<std::uint64_t, Pending> m_pending;
    std::map<QString, std::function<void()>> m_sessions;
};

}  // namespace sorvin
