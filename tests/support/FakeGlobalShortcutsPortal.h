#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QVariantMap>

#include <optional>
#include <utility>
#include <vector>

namespace sorvin::test {

// The desktop's GlobalShortcuts portal as a test plays it, on a private bus: it owns
// org.freedesktop.portal.Desktop on the connection it is given, opens sessions, binds shortcuts
// with the trigger the test names, and answers each request with the response the test chose, at
// once or when the test says. The test presses and releases the shortcut and closes the session.
class FakeGlobalShortcutsPortal final : public QDBusVirtualObject {
public:
    using Shortcuts = std::vector<std::pair<QString, QVariantMap>>;
    // The portal's response codes: granted, cancelled by the user, ended otherwise.
    enum class Answer : uint { granted = 0, cancelled = 1, ended = 2 };

    explicit FakeGlobalShortcutsPortal(QDBusConnection bus);
    ~FakeGlobalShortcutsPortal() override;

    Answer createAnswer = Answer::granted;
    Answer bindAnswer = Answer::granted;
    QString boundTrigger = QStringLiteral("Ctrl+Alt+D");
    // Responses wait for respond() while this is set.
    bool holdResponses = false;
    void respond();

    // What the portal was asked.
    std::vector<QVariantMap> createOptions;
    Shortcuts createShortcuts;  // the "shortcuts" of CreateSession's options
    Shortcuts boundShortcuts;   // the shortcuts of the last BindShortcuts
    std::vector<QString> bindSessions;
    std::vector<QString> requestPaths;
    QString session;  // the open session's path; empty when none
    int closedByClient = 0;
    std::vector<QString> closedRequests;  // the requests the client took back

    // The desktop's side: the shortcut pressed or released, the session ended.
    void activate(const QString &id = QStringLiteral("dictation"));
    void deactivate(const QString &id = QStringLiteral("dictation"));
    void closeSession();
    // The desktop's backend behind the portal, which the portal service itself outlives.
    static constexpr const char *backendName = "org.freedesktop.impl.portal.desktop.fake";
    void endBackend();
    void startBackend();
    mutable int introspected = 0;

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &path) const override;

    static Shortcuts readShortcuts(const QVariant &value);

private:
    void answerRequest(const QDBusMessage &call, const QString &token, Answer answer, QVariantMap results);
    void sendShortcutSignal(const char *name, const QString &id);

    QDBusConnection m_bus;
    std::vector<QDBusMessage> m_held;
};

}  // namespace sorvin::test
