#include "platform/linux/portal/PortalGlobalShortcutKeyTap.h"

#include "platform/Log.h"
#include "platform/linux/portal/PortalShortcut.h"

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QKeySequence>
#include <QRandomGenerator>

namespace sorvin {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString backendPrefix = QStringLiteral("org.freedesktop.impl.portal.desktop.");
const QString backendInterface = QStringLiteral("org.freedesktop.impl.portal.GlobalShortcuts");
const QString busService = QStringLiteral("org.freedesktop.DBus");

const Logger &log()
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

QString pathOrString(const QVariant &value)
{
    if (value.canConvert<QDBusObjectPath>() && value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

}  // namespace

PortalGlobalShortcutKeyTap::PortalGlobalShortcutKeyTap(QDBusConnection bus, Clock &clock, PreferredTrigger preferredTrigger)
    : m_bus(std::move(bus)),
      m_clock(clock),
      m_preferredTrigger(std::move(preferredTrigger)),
      m_hold(clock, [this](KeyTapEvent::Type type, double timestamp) {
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

Status PortalGlobalShortcutKeyTap::start(Handler handler)
{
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
    m_portalOwner = m_bus.interface()->serviceOwner(portalService).value();
    if (m_portalOwner.isEmpty())
        return Error::make(QStringLiteral("The desktop's shortcut service (its portal) is not running."), QStringLiteral("portal-missing"));
    m_phase = Phase::creating;
    m_trigger.clear();
    const QString token = newToken();
    QVariantMap options{{QStringLiteral("handle_token"), token},
                        // The same session token at every start: KDE files the shortcut under it,
                        // so the one the user assigned is found again and no entry piles up.
                        {QStringLiteral("session_handle_token"), QString::fromLatin1(sessionToken)},
                        // KDE 5.27 binds only the shortcuts named here.
                        {QStringLiteral("shortcuts"), shortcuts()}};
    request(Step::createSession, QStringLiteral("CreateSession"), {options}, token);
    return Status::success();
}

void PortalGlobalShortcutKeyTap::stop()
{
    m_handler = nullptr;
    m_hold.reset();
    closeSession();
    if (m_phase != Phase::failed)
        m_phase = Phase::stopped;
}

bool PortalGlobalShortcutKeyTap::isRunning() const
{
    return m_phase == Phase::creating || m_phase == Phase::binding || m_phase == Phase::bound;
}

QString PortalGlobalShortcutKeyTap::newToken()
{
    return QStringLiteral("sorvin%1_%2").arg(++m_tokens).arg(QRandomGenerator::global()->generate());
}

QVariant PortalGlobalShortcutKeyTap::shortcuts() const
{
    PortalShortcut shortcut{QString::fromLatin1(shortcutId), {{QStringLiteral("description"), QStringLiteral("Hold to dictate")}}};
    if (const auto preferred = m_preferredTrigger ? m_preferredTrigger() : std::nullopt)
        shortcut.properties.insert(QStringLiteral("preferred_trigger"), portalTrigger(*preferred));
    return QVariant::fromValue(QList<PortalShortcut>{shortcut});
}

void PortalGlobalShortcutKeyTap::request(Step step, const QString &method, const QList<QVariant> &arguments, const QString &token)
{
    m_step = step;
    // The portal names the request after our unique name and the token: listen there before
    // asking, so a Response that comes at once is not missed.
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    watchRequest(QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token));
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface, method);
    call.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, step](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (m_step != step)
            return;
        if (reply.isError()) {
            fail(QStringLiteral("The desktop's shortcut service gave an error: %1").arg(reply.error().message()), false);
            return;
        }
        // An older portal may name the request otherwise.
        if (reply.value().path() != m_requestPath)
            watchRequest(reply.value().path());
    });
}

void PortalGlobalShortcutKeyTap::watchRequest(const QString &path)
{
    unwatchRequest();
    m_requestPath = path;
    m_bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
}

void PortalGlobalShortcutKeyTap::unwatchRequest()
{
    if (m_requestPath.isEmpty())
        return;
    m_bus.disconnect(portalService, m_requestPath, requestInterface, QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
    m_requestPath.clear();
}

void PortalGlobalShortcutKeyTap::onResponse(const QDBusMessage &message)
{
    if (message.path() != m_requestPath || message.service() != m_portalOwner || message.arguments().size() < 2)
        return;
    const uint response = message.arguments().at(0).toUInt();
    const QVariantMap results = qdbus_cast<QVariantMap>(message.arguments().at(1));
    const Step step = std::exchange(m_step, Step::none);
    unwatchRequest();
    if (response != 0) {
        // 1: the user said no in the desktop's dialog; 2: the desktop ended it.
        fail(step == Step::bindShortcuts && response == 1 ? QStringLiteral("The dictation shortcut was not allowed in the desktop's dialog.")
                                                          : QStringLiteral("The desktop did not open a shortcut session for Sorvin."),
             true);
        return;
    }
    if (step == Step::createSession)
        sessionCreated(results);
    else if (step == Step::bindShortcuts) {
        m_phase = Phase::bound;
        takeShortcuts(results.value(QStringLiteral("shortcuts")));
        log().info("shortcut bound: %s", m_trigger.isEmpty() ? "no trigger yet" : qUtf8Printable(m_trigger));
    }
}

void PortalGlobalShortcutKeyTap::sessionCreated(const QVariantMap &results)
{
    m_session = pathOrString(results.value(QStringLiteral("session_handle")));
    if (m_session.isEmpty()) {
        fail(QStringLiteral("The desktop's shortcut service opened no session."), false);
        return;
    }
    for (const SignalSlot &each : shortcutSignals)
        m_bus.connect(portalService, portalPath, shortcutsInterface, QString::fromLatin1(each.signal), this, each.slot);
    m_bus.connect(portalService, m_session, sessionInterface, QStringLiteral("Closed"), this, SLOT(onSessionClosed(QDBusMessage)));
    learnBackends();
    bind();
}

void PortalGlobalShortcutKeyTap::bind()
{
    m_phase = Phase::binding;
    const QString token = newToken();
    request(Step::bindShortcuts, QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(m_session)), shortcuts(), QString(), QVariantMap{{QStringLiteral("handle_token"), token}}},
            token);
}

void PortalGlobalShortcutKeyTap::takeShortcuts(const QVariant &value)
{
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
    return m_phase == Phase::bound && signal.service() == m_portalOwner && arguments.size() >= 2 &&
           pathOrString(arguments.at(0)) == m_session && arguments.at(1).toString() == QLatin1String(shortcutId);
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
    if (message.service() != m_portalOwner || arguments.size() < 2 || pathOrString(arguments.at(0)) != m_session)
        return;
    takeShortcuts(arguments.at(1));
    log().info("shortcut changed: %s", m_trigger.isEmpty() ? "no trigger" : qUtf8Printable(m_trigger));
}

void PortalGlobalShortcutKeyTap::onSessionClosed(const QDBusMessage &message)
{
    if (message.service() != m_portalOwner || message.path() != m_session)
        return;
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
    if (!oldOwner.isEmpty() && (!portal || oldOwner == m_portalOwner) && isRunning()) {
        const QString reason = QStringLiteral("The desktop's shortcut service went away, so the dictation key does nothing until it is back.");
        log().info("%s ended", qUtf8Printable(name));
        fail(reason, false);
        m_gone = reason;
        // A service the bus starts on demand comes back when asked.
        QDBusMessage startService =
            QDBusMessage::createMethodCall(busService, QStringLiteral("/org/freedesktop/DBus"), busService, QStringLiteral("StartServiceByName"));
        startService << name << 0u;
        m_bus.asyncCall(startService);
        changed();
        return;
    }
    if (!newOwner.isEmpty() && !m_gone.isEmpty()) {
        log().info("the desktop's shortcut service is back (%s)", qUtf8Printable(name));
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

void PortalGlobalShortcutKeyTap::fail(const QString &reason, bool refused)
{
    log().error("%s", qUtf8Printable(reason));
    m_hold.reset();
    closeSession();
    m_step = Step::none;
    unwatchRequest();
    m_phase = refused ? Phase::failed : Phase::stopped;
    if (refused) {
        m_refusal = reason;
        changed();  // said at once, not at the next health check
    }
    m_lastError = reason;
}

void PortalGlobalShortcutKeyTap::closeSession()
{
    if (m_session.isEmpty())
        return;
    for (const SignalSlot &each : shortcutSignals)
        m_bus.disconnect(portalService, portalPath, shortcutsInterface, QString::fromLatin1(each.signal), this, each.slot);
    m_bus.disconnect(portalService, m_session, sessionInterface, QStringLiteral("Closed"), this, SLOT(onSessionClosed(QDBusMessage)));
    m_bus.asyncCall(QDBusMessage::createMethodCall(portalService, m_session, sessionInterface, QStringLiteral("Close")));
    m_session.clear();
}

}  // namespace sorvin
