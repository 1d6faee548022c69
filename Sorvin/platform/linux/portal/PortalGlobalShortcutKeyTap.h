#pragma once

#include "platform/Clock.h"
#include "platform/GlobalShortcut.h"
#include "platform/KeyEventTap.h"
#include "platform/ShortcutHoldTracker.h"
#include "platform/linux/portal/PortalClient.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include <functional>
#include <optional>

namespace sorvin {

// The dictation key through the desktop's GlobalShortcuts portal (KDE 5.27+, GNOME 48+,
// Hyprland): one hold shortcut "dictation" in a portal session kept for the run. The desktop
// binds the trigger (a bare modifier cannot be one): Sorvin proposes the fallback shortcut's
// combination and the desktop, or the user in its dialog, decides. Activated is the press,
// Deactivated the release (ShortcutHoldTracker evens out the desktops' differences).
//
// A portal that goes away (the portal service, or the desktop's backend behind it that serves
// the shortcuts) takes the key with it: the tap stops, says so, asks the bus to start the service
// again, and is ready to start once the service is back.
//
// Only the portal answers for the portal: its requests go through `PortalClient`, and a signal
// counts only from the portal's owner and for our own session.
class PortalGlobalShortcutKeyTap final : public QObject, public KeyEventTap {
    Q_OBJECT
public:
    using PreferredTrigger = std::function<std::optional<KeyCombination>()>;

    PortalGlobalShortcutKeyTap(QDBusConnection bus, Clock &clock, PreferredTrigger preferredTrigger);
    ~PortalGlobalShortcutKeyTap() override;

    // Opens the session and binds the shortcut; events follow once the desktop has bound it. A
    // desktop that refused the shortcut is not asked again in this run (its dialog would come back
    // every retry): start then fails with the reason.
    Status start(Handler handler) override;
    void stop() override;
    bool isRunning() const override;
    bool hasKey(ModifierKey) const override { return true; }
    QString desktopTrigger() const override { return m_trigger; }
    void setChangeHandler(std::function<void()> changed) override { m_changed = std::move(changed); }

    // The portal's texts for the shortcut and its trigger, e.g. "CTRL+ALT+d".
    static QString portalTrigger(const KeyCombination &combination);
    static constexpr const char *shortcutId = "dictation";
    // The session's handle token, the name KDE's System Settings lists the shortcut under.
    static constexpr const char *sessionToken = "Sorvin";

private slots:
    void onActivated(const QDBusMessage &message);
    void onDeactivated(const QDBusMessage &message);
    void onShortcutsChanged(const QDBusMessage &message);
    void onNameOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    enum class Phase { stopped, creating, binding, bound, failed };
    enum class Step { createSession, bindShortcuts };

    void request(Step step, const QString &method, const QList<QVariant> &arguments, QVariantMap options);
    void answered(Step step, const Result<QVariantMap> &answer);
    void sessionClosed();
    void sessionCreated(const QVariantMap &results);
    void bind();
    void takeShortcuts(const QVariant &shortcuts);
    void fail(const QString &reason, bool refused);
    void closeSession();
    bool isOurs(const QDBusMessage &signal) const;
    QVariant shortcuts() const;
    void learnBackends();
    void changed();

    QDBusConnection m_bus;
    Clock &m_clock;
    PortalClient m_portal;  // before the request it holds
    PreferredTrigger m_preferredTrigger;
    Handler m_handler;
    ShortcutHoldTracker m_hold;
    Phase m_phase = Phase::stopped;
    PortalRequest m_request;
    QString m_session;
    QString m_trigger;
    QString m_refusal;  // non-empty once the desktop refused
    QString m_lastError;
    QStringList m_backends;  // the desktop's portal backends that serve the shortcuts
    QString m_gone;          // non-empty while the service that held the session is away
    std::function<void()> m_changed;
};

}  // namespace sorvin
