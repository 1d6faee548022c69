#include "support/FakeGlobalShortcutsPortal.h"

#include "platform/linux/portal/PortalShortcut.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace sorvin::test {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

QVariantMap mapOf(const QVariant &value)
{
    return value.canConvert<QDBusArgument>() ? qdbus_cast<QVariantMap>(value.value<QDBusArgument>()) : value.toMap();
}

}  // namespace

FakeGlobalShortcutsPortal::FakeGlobalShortcutsPortal(QDBusConnection bus) : m_bus(std::move(bus))
{
    PortalShortcut::registerType();
    m_bus.registerVirtualObject(portalPath, this, QDBusConnection::SubPath);
    m_bus.registerService(portalService);
    startBackend();
}

void FakeGlobalShortcutsPortal::endBackend() { m_bus.unregisterService(QString::fromLatin1(backendName)); }

void FakeGlobalShortcutsPortal::startBackend() { m_bus.registerService(QString::fromLatin1(backendName)); }

FakeGlobalShortcutsPortal::~FakeGlobalShortcutsPortal()
{
    endBackend();
    m_bus.unregisterService(portalService);
    m_bus.unregisterObject(portalPath, QDBusConnection::UnregisterTree);
}

FakeGlobalShortcutsPortal::Shortcuts FakeGlobalShortcutsPortal::readShortcuts(const QVariant &value)
{
    Shortcuts shortcuts;
    if (!value.canConvert<QDBusArgument>())
        return shortcuts;
    for (const PortalShortcut &each : qdbus_cast<QList<PortalShortcut>>(value.value<QDBusArgument>()))
        shortcuts.emplace_back(each.id, each.properties);
    return shortcuts;
}

QString FakeGlobalShortcutsPortal::introspect(const QString &path) const
{
    if (path != portalPath)
        return {};
    ++introspected;
    // The portal's interface and, as the backend, the implementation's.
    return QStringLiteral("<interface name=\"org.freedesktop.portal.GlobalShortcuts\">"
                          "<property name=\"version\" type=\"u\" access=\"read\"/></interface>"
                          "<interface name=\"org.freedesktop.impl.portal.GlobalShortcuts\"></interface>");
}

bool FakeGlobalShortcutsPortal::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    const QString member = message.member();
    const QList<QVariant> arguments = message.arguments();
    if (message.path() != portalPath) {
        if (message.path() == session && member == QLatin1String("Close")) {
            ++closedByClient;
            session.clear();
            m_bus.send(message.createReply());
            return true;
        }
        if (message.interface() == QLatin1String("org.freedesktop.portal.Request") && member == QLatin1String("Close")) {
            closedRequests.push_back(message.path());
            m_bus.send(message.createReply());
            return true;
        }
        return false;
    }
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get")) {
        m_bus.send(message.createReply(QVariant::fromValue(QDBusVariant(1u))));
        return true;
    }
    if (message.interface() != shortcutsInterface)
        return false;
    if (member == QLatin1String("CreateSession") && arguments.size() == 1) {
        const QVariantMap options = mapOf(arguments.at(0));
        createOptions.push_back(options);
        createShortcuts = readShortcuts(options.value(QStringLiteral("shortcuts")));
        QVariantMap results;
        if (createAnswer == Answer::granted) {
            session = QStringLiteral("%1/session/%2/%3")
                          .arg(portalPath, message.service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_')),
                               options.value(QStringLiteral("session_handle_token")).toString());
            results.insert(QStringLiteral("session_handle"), session);
        }
        answerRequest(message, options.value(QStringLiteral("handle_token")).toString(), createAnswer, results);
        return true;
    }
    if (member == QLatin1String("BindShortcuts") && arguments.size() == 4) {
        bindSessions.push_back(arguments.at(0).value<QDBusObjectPath>().path());
        boundShortcuts = readShortcuts(arguments.at(1));
        QList<PortalShortcut> bound;
        for (const auto &[id, properties] : boundShortcuts) {
            QVariantMap given = properties;
            given.insert(QStringLiteral("trigger_description"), boundTrigger);
            bound.push_back({id, given});
        }
        QVariantMap results;
        if (bindAnswer == Answer::granted)
            results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(bound));
        answerRequest(message, mapOf(arguments.at(3)).value(QStringLiteral("handle_token")).toString(), bindAnswer, results);
        return true;
    }
    return false;
}

void FakeGlobalShortcutsPortal::answerRequest(const QDBusMessage &call, const QString &token, Answer answer, QVariantMap results)
{
    const QString request = QStringLiteral("%1/request/%2/%3").arg(portalPath, call.service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_')), token);
    requestPaths.push_back(request);
    m_bus.send(call.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    QDBusMessage response = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    response << static_cast<uint>(answer) << results;
    if (answer != Answer::granted && call.member() == QLatin1String("BindShortcuts"))
        session.clear();
    if (holdResponses)
        m_held.push_back(response);
    else
        m_bus.send(response);
}

void FakeGlobalShortcutsPortal::respond()
{
    for (const QDBusMessage &response : std::exchange(m_held, {}))
        m_bus.send(response);
}

void FakeGlobalShortcutsPortal::sendShortcutSignal(const char *name, const QString &id)
{
    QDBusMessage signal = QDBusMessage::createSignal(portalPath, shortcutsInterface, QString::fromLatin1(name));
    signal << QVariant::fromValue(QDBusObjectPath(session)) << id << static_cast<qulonglong>(0) << QVariantMap();
    m_bus.send(signal);
}

void FakeGlobalShortcutsPortal::activate(const QString &id) { sendShortcutSignal("Activated", id); }

void FakeGlobalShortcutsPortal::deactivate(const QString &id) { sendShortcutSignal("Deactivated", id); }

void FakeGlobalShortcutsPortal::closeSession()
{
    if (session.isEmpty())
        return;
    QDBusMessage closed = QDBusMessage::createSignal(session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
    closed << QVariantMap();
    m_bus.send(closed);
    session.clear();
}

}  // namespace sorvin::test
