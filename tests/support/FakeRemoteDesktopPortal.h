#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <utility>
#include <vector>

namespace sorvin::test {

// A RemoteDesktop portal on a private bus, for what a desktop cannot be made to do on demand:
// grant, refuse, end the request, stay silent, close the session. It answers like
// xdg-desktop-portal (the request's reply first, then its Response on the request path; the
// session handle as a string) and records the keys it was sent.
class FakeRemoteDesktopPortal final : public QDBusVirtualObject {
public:
    enum class Consent { grant, refuse, endRequest, silent };

    // A compositor behind the portal, as a desktop's portal backend hands a session on to it once
    // the user consented: started at Start (false: it would not take the session, which ends the
    // request), given every key, stopped at Close.
    class Compositor {
    public:
        virtual ~Compositor() = default;
        virtual bool start() = 0;
        virtual void key(int evdevCode, bool pressed) = 0;
        virtual void stop() = 0;
    };

    // Connects to the bus at `address` under the name `connectionName` and takes the portal's
    // name; `isServing()` says whether it could.
    FakeRemoteDesktopPortal(const QString &address, const QString &connectionName);
    ~FakeRemoteDesktopPortal() override;

    bool isServing() const { return m_serving; }
    QDBusConnection connection() const { return m_bus; }

    // Emits Closed on the open session, as when the user stops the sharing.
    void closeSession();

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

    Consent consent = Consent::grant;
    unsigned devicesGranted = 1;  // keyboard
    // Answers before the method's reply, as a portal may under load.
    bool responseBeforeReply = false;
    Compositor *compositor = nullptr;  // none: the keys are only recorded
    // Runs while a Start waits for the user (the consent dialog is up), before it is answered.
    std::function<void()> whileAsking;
    // Holds back its replies to key events until answerHeldKeys(), as a busy portal does.
    bool holdKeyReplies = false;
    void answerHeldKeys();

    // Persistence (version 2 of the interface): a start asked to persist answers a token of its
    // own; the last one handed out, offered again, starts without asking, once.
    int sessionsCreated = 0;
    int consentsAsked = 0;
    int consentsRestored = 0;
    QString issuedToken;      // the last token handed out, until it is used
    bool rejectsOtherTokens = false;  // SelectDevices fails on a token it did not hand out
    QVariantMap lastSelected;  // the options of the last SelectDevices
    QString openSession;                        // empty when none is open
    std::vector<QString> closedSessions;        // the sessions the client closed, in order
    std::vector<QString> closedRequests;        // the requests the client took back
    QString lastRequestPath;
    std::vector<std::pair<int, unsigned>> keys;  // (evdev key code, 1 pressed / 0 released)

private:
    void respond(const QString &requestPath, unsigned code, const QVariantMap &results);

    QDBusConnection m_bus;
    bool m_serving = false;
    int m_tokens = 0;
    std::vector<QDBusMessage> m_heldKeyReplies;
};

}  // namespace sorvin::test
