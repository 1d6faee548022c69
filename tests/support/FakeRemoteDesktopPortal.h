#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>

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

    int sessionsCreated = 0;
    int consentsAsked = 0;
    QString openSession;                        // empty when none is open
    QString lastRequestPath;
    std::vector<std::pair<int, unsigned>> keys;  // (evdev key code, 1 pressed / 0 released)

private:
    void respond(const QString &requestPath, unsigned code, const QVariantMap &results);

    QDBusConnection m_bus;
    bool m_serving = false;
};

}  // namespace sorvin::test
