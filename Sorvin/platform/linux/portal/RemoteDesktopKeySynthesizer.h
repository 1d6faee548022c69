#pragma once

#include "platform/Task.h"
#include "platform/linux/portal/PortalClient.h"
#include "platform/linux/xkb/KeymapKeySynthesizer.h"

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

#include <deque>
#include <optional>

namespace sorvin {

// Keys pressed through the desktop's RemoteDesktop portal (xdg-desktop-portal; GNOME 43+, KDE
// 5.27+): a keyboard session opened at the first paste that needs it, with the desktop's consent
// where it asks for one, and kept for the run. Keys go by the key codes of the compositor's
// keymap (read through XWayland, which holds the same one). The requests go through
// `PortalClient`, which takes answers only from the portal's owner. Given a token file,
// the session asks the desktop to keep the consent (persist mode "until revoked") and the next
// run hands back the token it gave: the desktop need not ask again. The token is a grant: it is
// kept in a file only its user may read and never logged. Main thread only.
class RemoteDesktopKeySynthesizer final : public QObject, public KeymapKeySynthesizer {
    Q_OBJECT
public:
    static constexpr const char *kPortalService = PortalClient::kService;
    static constexpr double kAnswerTimeoutSeconds = PortalClient::kAnswerTimeoutSeconds;
    // After the session starts: the compositor's new input device takes a moment to be known,
    // and keys sent before are lost.
    static constexpr double kDeviceSettleSeconds = 0.15;
    // How long one key event may wait for the portal's answer before the next goes anyway.
    static constexpr int kKeyAnswerTimeoutMs = 1000;

    // `tokenFile` empty: the consent is asked for this run only.
    explicit RemoteDesktopKeySynthesizer(QDBusConnection bus = QDBusConnection::sessionBus(),
                                         QString service = QString::fromLatin1(kPortalService), QString tokenFile = {});
    ~RemoteDesktopKeySynthesizer() override;

    Task<Status> prepare() override;
    DeliveryStatus postKeyChord(KeyCode key, KeyModifiers modifiers) override;

    bool isOpen() const { return !m_session.isEmpty(); }

    // remote-desktop-token in the state folder (StateFile::standardFolder).
    static QString standardTokenFile();

private:
    Task<Status> open();
    // Calls `method` of the RemoteDesktop portal and awaits its Response: the results, or why
    // there are none, in this backend's words.
    Task<Result<QVariantMap>> request(QString method, QList<QVariant> arguments, QVariantMap options);
    void sessionClosed();
    bool keepSession(const QVariantMap &created);
    QList<QVariant> sessionArguments(bool withParentWindow) const;
    static bool grantsKeyboard(const QVariantMap &started);
    QVariantMap selectOptions() const;
    void keepToken(const QVariantMap &started);
    QString storedToken() const;
    void storeToken(const QString &token);
    void wakeDevice();
    void announceConsent(bool asking);
    static void logFailure(const Error &error);
    bool sendKey(KeyCode key, bool pressed);
    void sendNextKey();
    void forgetSession();
    void closeSession();

    QDBusConnection m_bus;
    QString m_service;
    QString m_tokenFile;
    PortalClient m_portal;  // before what may hold its requests
    QString m_session;      // the session's object path while open
    std::optional<Task<Status>> m_opening;
    bool m_refused = false;  // the user said no: not asked again this run
    bool m_askingConsent = false;
    // Key events wait their turn: each goes once the portal has answered the one before.
    // xdg-desktop-portal handles every call on a thread of its own, so keys sent at once reached
    // the window out of order (a V released before it was pressed, then held down for good).
    struct KeyEvent {
        KeyCode key;
        bool pressed;
    };
    std::deque<KeyEvent> m_keysDue;
    bool m_keyInFlight = false;
};

}  // namespace sorvin
