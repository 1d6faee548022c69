/*
 * Turns the desktop's shortcut signals into press and release events for the dictation key.
 * start() asks for a session, whose answer leads through sessionCreated() to bind(), and the
 * answer to that makes the phase bound; only then do Activated and Deactivated reach the hold
 * tracker and, through it, the handler. One member holds the request in flight, so the steps
 * follow one another. Failures meet in fail(), which ends hold, session and request: a refusal
 * blocks later starts, while other failures set no such block by themselves. Names that come and
 * go on the bus are watched from construction on.
 */
#include "platform/linux/portal/PortalGlobalShortcutKeyTap.h"

#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/linux/portal/PortalShortcut.h"

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QKeySequence>

namespace sorvin {

namespace {

const QString portalService = QString::fromLatin1(PortalClient::kService);
const QString portalPath = QString::fromLatin1(PortalClient::kPath);
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString backendPrefix = QStringLiteral("org.freedesktop.impl.portal.desktop.");
const QString backendInterface = QStringLiteral("org.freedesktop.impl.portal.GlobalShortcuts");
const QString busService = QStringLiteral("org.freedesktop.DBus");

const Logger &shortcutTapLog()
{
    static const Logger logger("key-portal");
    return logger;
}

struct SignalSlot {
    const char *signal;
    const char *slot;
};
const SignalSlot shortcutSignals[] = {{"Activated", SLOT(onActivated(QDBusMessage))},
                                      {"Deactivated", SLOT(onDeactivated(QDBusMessage))},
                                      {"ShortcutsChanged", SLOT(onShortcutsChanged(QDBusMessage))}};

}  // namespace

PortalGlobalShortcutKeyTap::PortalGlobalShortcutKeyTap(QDBusConnection bus, Clock &clock, PreferredTrigger preferredTrigger)
    : m_bus(bus),
      m_clock(clock),
      m_portal(std::move(bus), portalService, &clock),
      m_preferredTrigger(std::move(preferredTrigger)),
      m_hold(clock, [this](KeyTapEvent::Type type, double timestamp) {
          // The handler is looked up at each event, because start() replaces it and stop() empties
          // it; with none set the event is dropped.
          if (m_handler)
              m_handler(KeyTapEvent{type, std::nullopt, 0, false, timestamp});
      })
{
    PortalShortcut::registerType();
    // From the bus itself only: a name's owner is the bus's to tell.
    m_bus.connect(busService, QStringLiteral("/org/freedesktop/DBus"), busService, QStringLiteral("NameOwnerChanged"), this,
                  SLOT(onNameOwnerChanged(QString, QString, QString)));
}

PortalGlobalShortcutKeyTap::~PortalGlobalShortcutKeyTap()
{
    m_handler = nullptr;
    closeSession();
}

// Modifiers come in a fixed order, then the key. Shift and Meta with Space give the parts SHIFT,
// LOGO and space, joined to "SHIFT+LOGO+space"; a longer name such as F9 keeps the spelling of
// Qt's portable text.
QString PortalGlobalShortcutKeyTap::portalTrigger(const KeyCombination &combination)
{
    QStringList parts;
    if (combination.modifiers & Qt::ControlModifier)
        parts << QStringLiteral("CTRL");
    if (combination.modifiers & Qt::AltModifier)
        parts << QStringLiteral("ALT");
    if (combination.modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("SHIFT");
    if (combination.modifiers & Qt::MetaModifier)
        parts << QStringLiteral("LOGO");
    QString key = QKeySequence(combination.key).toString(QKeySequence::PortableText);
    // The key by its keysym name: letters in lower case, "space" rather than "Space".
    if (key.size() == 1 || key == QLatin1String("Space"))
        key = key.toLower();
    parts << key;
    return parts.join(QLatin1Char('+'));
}

// Success means only that the session was asked for, or is already under way; a later failure
// shows in isRunning(). A remembered refusal or a service known to be away answers first, without
// a call on the bus.
Status PortalGlobalShortcutKeyTap::start(Handler handler)
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!m_refusal.isEmpty())
        return Error::make(m_refusal, QStringLiteral("portal-refused"));
    if (!m_gone.isEmpty())
        return Error::make(m_gone, QStringLiteral("portal-gone"));
    if (!m_bus.isConnected())
        return Error::make(QStringLiteral("Sorvin cannot reach the session bus, so the desktop's shortcut cannot be used."),
                           QStringLiteral("portal-bus"));
    m_handler = std::move(handler);
    if (m_phase == Phase::creating || m_phase == Phase::binding || m_phase == Phase::bound)
        return Status::success();
    if (!m_portal.findOwner())
        return Error::make(QStringLiteral("The desktop's shortcut service (its portal) is not running."), QStringLiteral("portal-missing"));
    m_phase = Phase::creating;
    m_trigger.clear();
    QVariantMap options{// The same session token at every start: KDE files the shortcut under it,
                        // so the one the user assigned is found again and no entry piles up.
                        {QStringLiteral("session_handle_token"), QString::fromLatin1(sessionToken)},
                        // KDE 5.27 binds only the shortcuts named here.
                        {QStringLiteral("shortcuts"), shortcuts()}};
    request(Step::createSession, QStringLiteral("CreateSession"), {}, std::move(options));
    return Status::success();
}

void PortalGlobalShortcutKeyTap::stop()
{
    SORVIN_MAIN_THREAD_ONLY();
    // Emptied before the hold is reset, so that an event the reset may raise reaches nobody;
    // fail() leaves the handler in place.
    m_handler = nullptr;
    m_hold.reset();
    m_request.cancel();  // a late answer must not open a session for a stopped tap
    closeSession();
    if (m_phase != Phase::failed)
        m_phase = Phase::stopped;
}

bool PortalGlobalShortcutKeyTap::isRunning() const
{
    SORVIN_MAIN_THREAD_ONLY();
    return m_phase == Phase::creating || m_phase == Phase::binding || m_phase == Phase::bound;
}

// Goes out twice, in the options of CreateSession and as an argument of BindShortcuts. The
// preferred trigger is asked for at each call, so a changed setting goes with the next start;
// without one the property is left out and the desktop chooses.
QVariant PortalGlobalShortcutKeyTap::shortcuts() const
{
    PortalShortcut shortcut{QString::fromLatin1(shortcutId), {{QStringLiteral("description"), QStringLiteral("Hold to dictate")}}};
    if (const auto preferred = m_preferredTrigger ? m_preferredTrigger() : std::nullopt)
        shortcut.properties.insert(QStringLiteral("preferred_trigger"), portalTrigger(*preferred));
    return QVariant::fromValue(QList<PortalShortcut>{shortcut});
}

// The step travels inside the callback, since both requests come back to answered(). Holding the
// request in m_request lets stop() and fail() take it back, after which the callback does not run.
void PortalGlobalShortcutKeyTap::request(Step step, const QString &method, const QList<QVariant> &arguments, QVariantMap options)
{
    m_request = m_portal.request(shortcutsInterface, method, arguments, std::move(options),
                                 [this, step](Result<QVariantMap> answer) { answered(step, answer); });
}

// Sorts failures by whether a later start may ask again: no answer and a failed call do not block
// it, while the portal's own codes do. Code 1 on bindShortcuts gives the "not allowed" text; code
// 1 on createSession, or code 2 on either step, gives the text about the session that was not
// opened.
void PortalGlobalShortcutKeyTap::answered(Step step, const Result<QVariantMap> &answer)
{
    if (!answer) {
        switch (answer.error().code) {
        case PortalClient::noAnswer:
            fail(QStringLiteral("The desktop's shortcut service did not answer."), false);
            return;
        case PortalClient::callFailed:
            fail(QStringLiteral("The desktop's shortcut service gave an error: %1").arg(answer.error().description), false);
            return;
        default:
            // The user said no in the desktop's dialog, or the desktop ended the request.
            fail(step == Step::bindShortcuts && answer.error().code == PortalClient::refused
                     ? QStringLiteral("The dictation shortcut was not allowed in the desktop's dialog.")
                     : QStringLiteral("The desktop did not open a shortcut session for Sorvin."),
                 true);
            return;
        }
    }
    if (step == Step::createSession) {
        sessionCreated(answer.value());
        return;
    }
    // From here on isOurs() lets presses through; those that arrive while binding are dropped.
    m_phase = Phase::bound;
    takeShortcuts(answer.value().value(QStringLiteral("shortcuts")));
    shortcutTapLog().info("shortcut bound: %s", m_trigger.isEmpty() ? "no trigger yet" : qUtf8Printable(m_trigger));
}

void PortalGlobalShortcutKeyTap::sessionCreated(const QVariantMap &results)
{
    m_session = PortalClient::handlePath(results.value(QStringLiteral("session_handle")));
    if (m_session.isEmpty()) {
        fail(QStringLiteral("The desktop's shortcut service opened no session."), false);
        return;
    }
    // Connected before BindShortcuts is sent, so a press right after the binding is not missed for
    // want of a listener.
    for (const SignalSlot &each : shortcutSignals)
        m_bus.connect(portalService, portalPath, shortcutsInterface, QString::fromLatin1(each.signal), this, each.slot);
    m_portal.watchSession(m_session, [this] { sessionClosed(); });
    learnBackends();
    bind();
}

void PortalGlobalShortcutKeyTap::bind()
{
    m_phase = Phase::binding;
    request(Step::bindShortcuts, QStringLiteral("BindShortcuts"), {QVariant::fromValue(QDBusObjectPath(m_session)), shortcuts(), QString()},
            {});
}

void PortalGlobalShortcutKeyTap::takeShortcuts(const QVariant &value)
{
    // A nested list inside a result map comes as a QDBusArgument still to be read. A missing entry
    // does not convert, and m_trigger stays as it was.
    if (!value.canConvert<QDBusArgument>())
        return;
    const auto list = qdbus_cast<QList<PortalShortcut>>(value.value<QDBusArgument>());
    for (const PortalShortcut &shortcut : list) {
        if (shortcut.id == QLatin1String(shortcutId))
            m_trigger = shortcut.properties.value(QStringLiteral("trigger_description")).toString();
    }
}

bool PortalGlobalShortcutKeyTap::isOurs(const QDBusMessage &signal) const
{
    const QList<QVariant> arguments = signal.arguments();
    return m_phase == Phase::bound && m_portal.isFromPortal(signal) && arguments.size() >= 2 &&
           PortalClient::handlePath(arguments.at(0)) == m_session && arguments.at(1).toString() == QLatin1String(shortcutId);
}

void PortalGlobalShortcutKeyTap::onActivated(const QDBusMessage &message)
{
    if (isOurs(message))
        m_hold.activated();
}

void PortalGlobalShortcutKeyTap::onDeactivated(const QDBusMessage &message)
{
    if (isOurs(message))
        m_hold.deactivated();
}

void PortalGlobalShortcutKeyTap::onShortcutsChanged(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    // isOurs() does not fit here: the second argument is a list rather than an id, and a change is
    // taken before the phase is bound too.
    if (!m_portal.isFromPortal(message) || arguments.size() < 2 || PortalClient::handlePath(arguments.at(0)) != m_session)
        return;
    takeShortcuts(arguments.at(1));
    shortcutTapLog().info("shortcut changed: %s", m_trigger.isEmpty() ? "no trigger" : qUtf8Printable(m_trigger));
}

void PortalGlobalShortcutKeyTap::sessionClosed()
{
    m_session.clear();  // closed already: nothing to close
    fail(QStringLiteral("The desktop closed Sorvin's shortcut session."), false);
}

// Which of the desktop's backends serve the shortcuts, each asked for its interfaces: the
// portal service keeps running when the backend behind it ends, and tells nobody.
void PortalGlobalShortcutKeyTap::learnBackends()
{
    m_backends.clear();
    QDBusMessage list = QDBusMessage::createMethodCall(busService, QStringLiteral("/org/freedesktop/DBus"), busService, QStringLiteral("ListNames"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(list), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> names = *w;
        if (names.isError())
            return;
        for (const QString &name : names.value()) {
            if (!name.startsWith(backendPrefix))
                continue;
            QDBusMessage introspect = QDBusMessage::createMethodCall(name, portalPath, QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                                     QStringLiteral("Introspect"));
            auto *asked = new QDBusPendingCallWatcher(m_bus.asyncCall(introspect), this);
            connect(asked, &QDBusPendingCallWatcher::finished, this, [this, name](QDBusPendingCallWatcher *a) {
                a->deleteLater();
                const QDBusPendingReply<QString> xml = *a;
                // The quotes make the match exact: an interface whose name merely begins like this
                // one is not taken. Answers to an earlier round may come after the list was
                // cleared, hence the check for duplicates.
                if (!xml.isError() && xml.value().contains(QLatin1String("\"") + backendInterface + QLatin1Char('"')) &&
                    !m_backends.contains(name))
                    m_backends << name;
            });
        }
    });
}

void PortalGlobalShortcutKeyTap::onNameOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner)
{
    const bool portal = name == portalService;
    if (!portal && !m_backends.contains(name))
        return;
    // An old owner means the name was lost. For the portal it must be the owner this tap talked
    // to; for a backend any will do. A tap that is not running has lost nothing.
    if (!oldOwner.isEmpty() && (!portal || oldOwner == m_portal.owner()) && isRunning()) {
        const QString reason = QStringLiteral("The desktop's shortcut service went away, so the dictation key does nothing until it is back.");
        shortcutTapLog().info("%s ended", qUtf8Printable(name));
        fail(reason, false);
        m_gone = reason;
        // A service the bus starts on demand comes back when asked.
        QDBusMessage startService =
            QDBusMessage::createMethodCall(busService, QStringLiteral("/org/freedesktop/DBus"), busService, QStringLiteral("StartServiceByName"));
        // The bus expects the name and an unsigned flags word, here 0. The reply is not read: the
        // return shows as a new owner of the name.
        startService << name << 0u;
        m_bus.asyncCall(startService);
        changed();
        return;
    }
    // fail() keeps m_backends, so the return of a backend is recognised as well as that of the
    // portal.
    if (!newOwner.isEmpty() && !m_gone.isEmpty()) {
        shortcutTapLog().info("the desktop's shortcut service is back (%s)", qUtf8Printable(name));
        m_gone.clear();
        changed();
    }
}

void PortalGlobalShortcutKeyTap::changed()
{
    // After the handling: the owner may start or stop the tap from here.
    QMetaObject::invokeMethod(this, [this] {
        if (m_changed)
            m_changed();
    }, Qt::QueuedConnection);
}

// Does not empty the handler. Only a refusal announces itself through changed() here;
// onNameOwnerChanged() announces its own case after setting m_gone, so that start() already gives
// the reason when the owner is told.
void PortalGlobalShortcutKeyTap::fail(const QString &reason, bool refused)
{
    shortcutTapLog().error("%s", qUtf8Printable(reason));
    m_hold.reset();
    closeSession();
    m_request.cancel();
    m_phase = refused ? Phase::failed : Phase::stopped;
    if (refused) {
        m_refusal = reason;
        changed();  // said at once, not at the next health check
    }
    m_lastError = reason;
}

// Does nothing without a session, so stop(), fail() and the destructor can call it in any state.
// The signals are disconnected first, and the handle is cleared last because closing needs it.
void PortalGlobalShortcutKeyTap::closeSession()
{
    if (m_session.isEmpty())
        return;
    for (const SignalSlot &each : shortcutSignals)
        m_bus.disconnect(portalService, portalPath, shortcutsInterface, QString::fromLatin1(each.signal), this, each.slot);
    m_portal.closeSession(m_session);
    m_session.clear();
}

}  // namespace sorvin
