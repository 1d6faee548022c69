#include "platform/linux/portal/RemoteDesktopKeySynthesizer.h"

#include "platform/Log.h"
#include "platform/linux/system/StateFile.h"

#include <QDBusConnectionInterface>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>

#include <algorithm>
#include <map>

namespace sorvin {

namespace {

const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
constexpr unsigned kKeyboardDevice = 1;
constexpr int kEvdevOffset = 8;  // X key codes are evdev codes + 8
constexpr KeyCode kShiftLeft = 50;
const QString kCreateSession = QStringLiteral("CreateSession");
const QString kSelectDevices = QStringLiteral("SelectDevices");
const QString kStart = QStringLiteral("Start");

Logger &log()
{
    static Logger logger("keys");
    return logger;
}

// Error codes: the Response codes of the portal (1 the user refused, 2 otherwise ended).
constexpr int kRefused = KeySynthesizer::kConsentRefused;
static_assert(kRefused == 1);

Error portalError(QString description, int code = 0)
{
    return Error::make(std::move(description), QStringLiteral("portal"), code);
}

// Why no keyboard session could be had. (Kept out of the coroutines: GCC 12 miscompiles string
// literals of QStringLiteral inside them.)
enum class Failure { noPortal, noSession, noKeyboard, closed, noAnswer, refused };

Error failure(Failure kind)
{
    switch (kind) {
    case Failure::noPortal:
        return portalError(QStringLiteral("The desktop offers no RemoteDesktop portal."));
    case Failure::noSession:
        return portalError(QStringLiteral("The desktop opened no keyboard session."));
    case Failure::noKeyboard:
        return portalError(QStringLiteral("The desktop gave Sorvin no keyboard."));
    case Failure::closed:
        return portalError(QStringLiteral("The desktop closed Sorvin's keyboard session."));
    case Failure::noAnswer:
        return portalError(QStringLiteral("The desktop did not answer the request for keyboard access."));
    case Failure::refused:
        break;
    }
    return portalError(QStringLiteral("The desktop refused Sorvin's keyboard access."), kRefused);
}

QString token(const char *prefix, std::uint64_t number) { return QString::fromLatin1(prefix) + QString::number(number); }

QVariantMap sessionOptions(std::uint64_t number)
{
    return {{QStringLiteral("session_handle_token"), token("sorvin_session", number)}};
}

QVariantMap keyboardOptions() { return {{QStringLiteral("types"), QVariant::fromValue(uint(kKeyboardDevice))}}; }

constexpr unsigned kPersistUntilRevoked = 2;
constexpr qsizetype kTokenLimit = 512;

// A restore token as a portal hands it out: printable ASCII without spaces. Anything else, read
// from the file or answered, is no token.
bool isToken(const QString &token)
{
    return !token.isEmpty() && token.size() <= kTokenLimit &&
           std::all_of(token.begin(), token.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

// A handle in a result map arrives as an object path or, from older portals, as a string.
QString pathOf(const QVariant &value)
{
    if (value.canConvert<QDBusObjectPath>() && value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

// One outstanding portal request: the Response on its path, from the portal's connection.
class PortalRequest final : public QObject {
    Q_OBJECT
public:
    PortalRequest(QDBusConnection bus, QString service, QString owner, QString path)
        : m_bus(std::move(bus)), m_service(std::move(service)), m_owner(std::move(owner))
    {
        listen(std::move(path));
    }
    ~PortalRequest() override { stopListening(); }

    // Portals before 0.9 answered on a path of their own choosing: listen there instead.
    void moveTo(const QString &path)
    {
        if (path == m_path || path.isEmpty())
            return;
        stopListening();
        listen(path);
    }

    void fail(Error error)
    {
        if (!done.isResumed())
            done.resume(std::move(error));
    }

    // Takes the request back: the desktop closes its dialog, and a late answer opens nothing.
    void close()
    {
        QDBusMessage message = QDBusMessage::createMethodCall(m_service, m_path, kRequest, QStringLiteral("Close"));
        message.setAutoStartService(false);
        m_bus.asyncCall(message);
    }

    Continuation<Result<QVariantMap>> done;

public slots:
    void response(const QDBusMessage &message)
    {
        // The bus filters by sender already; a message from anyone but the portal's own
        // connection, or for another path, is no answer to this request.
        if (message.service() != m_owner || message.path() != m_path || done.isResumed())
            return;
        const QList<QVariant> args = message.arguments();
        if (args.size() < 2) {
            done.resume(portalError(QStringLiteral("The desktop's answer could not be read.")));
            return;
        }
        const uint code = args[0].toUInt();
        const QVariantMap results = qdbus_cast<QVariantMap>(args[1]);
        if (code == 0)
            done.resume(results);
        else if (code == 1)
            done.resume(failure(Failure::refused));
        else
            done.resume(portalError(QStringLiteral("The desktop ended the request for keyboard access."), int(code)));
    }

private:
    void listen(QString path)
    {
        m_path = std::move(path);
        m_bus.connect(m_service, m_path, kRequest, QStringLiteral("Response"), this, SLOT(response(QDBusMessage)));
    }
    void stopListening()
    {
        m_bus.disconnect(m_service, m_path, kRequest, QStringLiteral("Response"), this, SLOT(response(QDBusMessage)));
    }

    QDBusConnection m_bus;
    QString m_service;
    QString m_owner;
    QString m_path;
};

}  // namespace

RemoteDesktopKeySynthesizer::RemoteDesktopKeySynthesizer(QDBusConnection bus, QString service, QString tokenFile)
    : m_bus(std::move(bus)), m_service(std::move(service)), m_tokenFile(std::move(tokenFile))
{
}

QString RemoteDesktopKeySynthesizer::standardTokenFile() { return StateFile::standardFolder() + QStringLiteral("/remote-desktop-token"); }

RemoteDesktopKeySynthesizer::~RemoteDesktopKeySynthesizer() { closeSession(); }

// A session given up on is closed at the desktop too: one whose consent came late would
// otherwise stay open unused, and the next dictation would ask again beside it.
void RemoteDesktopKeySynthesizer::closeSession()
{
    if (isOpen()) {
        QDBusMessage close = QDBusMessage::createMethodCall(m_service, m_session, kSession, QStringLiteral("Close"));
        close.setAutoStartService(false);
        m_bus.asyncCall(close);
    }
    forgetSession();
}

QString RemoteDesktopKeySynthesizer::requestPath(const QString &token) const
{
    QString sender = m_bus.baseService();
    sender.remove(0, sender.startsWith(u':') ? 1 : 0);
    sender.replace(u'.', u'_');
    return QStringLiteral("%1/request/%2/%3").arg(kPortalPath, sender, token);
}

void RemoteDesktopKeySynthesizer::call(QObject *request, QString method, QList<QVariant> arguments)
{
    auto *pending = static_cast<PortalRequest *>(request);
    QDBusMessage message = QDBusMessage::createMethodCall(m_service, kPortalPath, kRemoteDesktop, method);
    message.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), pending);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, pending, [pending, watcher] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() == QDBusMessage::ErrorMessage) {
            pending->fail(portalError(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage()));
            return;
        }
        if (!reply.arguments().isEmpty())
            pending->moveTo(qdbus_cast<QDBusObjectPath>(reply.arguments().constFirst()).path());
    });
}

Task<Result<QVariantMap>> RemoteDesktopKeySynthesizer::request(QString method, QList<QVariant> arguments, QVariantMap options)
{
    const QString handleToken = token("sorvin", ++m_nextToken);
    options.insert(QString::fromLatin1("handle_token"), handleToken);
    arguments.append(options);
    // Listening before the call: the answer may come before the call's reply.
    auto pending = std::make_unique<PortalRequest>(m_bus, m_service, m_portalOwner, requestPath(handleToken));
    Continuation<Result<QVariantMap>> done = pending->done;
    PortalRequest *request = pending.get();
    auto giveUp = [request] {
        request->close();
        request->fail(failure(Failure::noAnswer));
    };
    TimerHandle timeout = Clock::current().scheduleAfter(seconds(kAnswerTimeoutSeconds), std::move(giveUp));
    call(request, std::move(method), std::move(arguments));
    Result<QVariantMap> result = co_await done;
    co_return result;
}

Task<Status> RemoteDesktopKeySynthesizer::prepare()
{
    if (isOpen())
        co_return Status{};
    if (m_refused)
        co_return failure(Failure::refused);
    if (!m_opening)
        m_opening = open();
    Task<Status> opening = *m_opening;
    Status status = co_await opening;
    m_opening.reset();
    if (!status.ok()) {
        m_refused = m_refused || status.error().code == kRefused;
        logFailure(status.error());
    }
    co_return status;
}

Task<Status> RemoteDesktopKeySynthesizer::open()
{
    const QDBusReply<QString> owner = m_bus.interface() ? m_bus.interface()->serviceOwner(m_service)
                                                         : QDBusReply<QString>();
    if (!owner.isValid() || owner.value().isEmpty())
        co_return failure(Failure::noPortal);
    m_portalOwner = owner.value();

    QVariantMap createOptions = sessionOptions(++m_nextToken);
    Result<QVariantMap> created = co_await request(kCreateSession, QList<QVariant>(), std::move(createOptions));
    if (!created)
        co_return created.error();
    if (!keepSession(created.value()))
        co_return failure(Failure::noSession);

    QVariantMap options = selectOptions();
    const bool offeredToken = options.contains(QString::fromLatin1("restore_token"));
    Result<QVariantMap> selected = co_await request(kSelectDevices, sessionArguments(false), std::move(options));
    if (!selected) {
        // A token the portal will not take would fail every later start too.
        if (offeredToken)
            keepToken(QVariantMap());
        closeSession();
        co_return selected.error();
    }
    // The dialog comes with Start, unless the desktop takes back a consent it kept.
    announceConsent(!offeredToken);
    Result<QVariantMap> started = co_await request(kStart, sessionArguments(true), QVariantMap());
    announceConsent(false);
    // A token is good for one start: the answer's own replaces it, a refusal ends it. Without an
    // answer (no portal, no reply) it stays for the next try.
    if (started)
        keepToken(started.value());
    else if (started.error().code != 0)
        keepToken(QVariantMap());
    if (!started) {
        closeSession();
        co_return started.error();
    }
    if (!grantsKeyboard(started.value())) {
        closeSession();
        co_return failure(Failure::noKeyboard);
    }
    if (!isOpen())  // closed while starting
        co_return failure(Failure::closed);
    wakeDevice();
    co_await sleepFor(seconds(kDeviceSettleSeconds));
    if (!isOpen())
        co_return failure(Failure::closed);
    co_return Status{};
}

// The session's handle, and for Start the parent window (none: Sorvin has no window to name).
QList<QVariant> RemoteDesktopKeySynthesizer::sessionArguments(bool withParentWindow) const
{
    QList<QVariant> arguments{QVariant::fromValue(QDBusObjectPath(m_session))};
    if (withParentWindow)
        arguments.append(QString());
    return arguments;
}

bool RemoteDesktopKeySynthesizer::keepSession(const QVariantMap &created)
{
    const QString session = pathOf(created.value(QStringLiteral("session_handle")));
    if (session.isEmpty())
        return false;
    m_bus.connect(m_service, session, kSession, QStringLiteral("Closed"), this, SLOT(sessionClosed(QDBusMessage)));
    m_session = session;
    return true;
}

QVariantMap RemoteDesktopKeySynthesizer::selectOptions() const
{
    QVariantMap options = keyboardOptions();
    if (m_tokenFile.isEmpty())
        return options;
    options.insert(QStringLiteral("persist_mode"), QVariant::fromValue(uint(kPersistUntilRevoked)));
    if (const QString token = storedToken(); !token.isEmpty())
        options.insert(QStringLiteral("restore_token"), token);
    return options;
}

QString RemoteDesktopKeySynthesizer::storedToken() const
{
    const auto stored = StateFile(m_tokenFile).read(kTokenLimit + 1);
    if (!stored) {
        log().error("key presses: the desktop's kept consent was not read: %s", qUtf8Printable(stored.error().description));
        return {};
    }
    const QString token = QString::fromLatin1(stored.value().value_or(QByteArray())).trimmed();
    return isToken(token) ? token : QString();
}

void RemoteDesktopKeySynthesizer::keepToken(const QVariantMap &started)
{
    if (m_tokenFile.isEmpty())
        return;
    const QString token = started.value(QStringLiteral("restore_token")).toString();
    if (isToken(token))
        storeToken(token);
    else if (const Status removed = StateFile(m_tokenFile).remove(); !removed)
        log().error("key presses: the desktop's spent consent token could not be removed: %s", qUtf8Printable(removed.error().description));
}

void RemoteDesktopKeySynthesizer::storeToken(const QString &token)
{
    if (const Status stored = StateFile(m_tokenFile).replace(token.toLatin1()); !stored)
        log().error("key presses: the desktop's consent could not be kept for the next run; it will ask again: %s",
                    qUtf8Printable(stored.error().description));
}

bool RemoteDesktopKeySynthesizer::grantsKeyboard(const QVariantMap &started)
{
    return started.value(QStringLiteral("devices")).toUInt() & kKeyboardDevice;
}

// The first keys of a new session are lost while the compositor takes in its device: a lone
// Shift goes first, and a moment passes before the first chord.
void RemoteDesktopKeySynthesizer::wakeDevice()
{
    log().info("key presses: RemoteDesktop portal session open");
    m_keymap.reload();
    const auto held = modifierKeys(KeyModifiers(KeyModifier::shift));
    const KeyCode shift = held && !held->empty() ? held->front() : kShiftLeft;
    sendKey(shift, true);
    sendKey(shift, false);
}

void RemoteDesktopKeySynthesizer::announceConsent(bool asking)
{
    if (asking == m_askingConsent)
        return;
    m_askingConsent = asking;
    if (onConsentAsked)
        onConsentAsked(asking);
}

void RemoteDesktopKeySynthesizer::logFailure(const Error &error)
{
    log().info("key presses: no RemoteDesktop session: %s", qUtf8Printable(error.description));
}

void RemoteDesktopKeySynthesizer::sessionClosed(const QDBusMessage &message)
{
    if (message.service() != m_portalOwner || message.path() != m_session)
        return;
    log().info("key presses: the desktop closed the RemoteDesktop session");
    forgetSession();
}

void RemoteDesktopKeySynthesizer::forgetSession()
{
    if (!m_session.isEmpty())
        m_bus.disconnect(m_service, m_session, kSession, QStringLiteral("Closed"), this, SLOT(sessionClosed(QDBusMessage)));
    m_session.clear();
    m_keysDue.clear();
}

bool RemoteDesktopKeySynthesizer::sendKey(KeyCode key, bool pressed)
{
    if (!isOpen() || key < kEvdevOffset || !m_bus.isConnected())
        return false;
    m_keysDue.push_back({key, pressed});
    if (!m_keyInFlight)
        sendNextKey();
    return true;
}

void RemoteDesktopKeySynthesizer::sendNextKey()
{
    if (m_keysDue.empty() || !isOpen()) {
        m_keysDue.clear();
        return;
    }
    const KeyEvent event = m_keysDue.front();
    m_keysDue.pop_front();
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, kPortalPath, kRemoteDesktop,
                                                       QStringLiteral("NotifyKeyboardKeycode"));
    call.setArguments({QVariant::fromValue(QDBusObjectPath(m_session)), QVariantMap(), int(event.key) - kEvdevOffset,
                       uint(event.pressed ? 1 : 0)});
    call.setAutoStartService(false);
    m_keyInFlight = true;
    // An error or no answer in time lets the next key go too: a release must never be held back.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kKeyAnswerTimeoutMs), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_keyInFlight = false;
        sendNextKey();
    });
}

DeliveryStatus RemoteDesktopKeySynthesizer::postKeyChord(KeyCode key, KeyModifiers modifiers)
{
    using Kind = DeliveryFailure::Kind;
    const std::optional<std::vector<KeyCode>> held = modifierKeys(modifiers);
    if (!isOpen())
        return DeliveryFailure::of(Kind::noBackend, QStringLiteral("no RemoteDesktop keyboard session is open"));
    if (!held)
        return DeliveryFailure::of(Kind::noBackend, QStringLiteral("the keyboard layout has no key for the chord"));
    bool ok = true;
    for (KeyCode m : *held)
        ok = sendKey(m, true) && ok;
    ok = sendKey(key, true) && ok;
    ok = sendKey(key, false) && ok;
    for (auto it = held->rbegin(); it != held->rend(); ++it)
        ok = sendKey(*it, false) && ok;
    if (!ok)
        return DeliveryFailure::of(Kind::refused, QStringLiteral("the RemoteDesktop portal did not take the key events"));
    return DeliveryStatus::done();
}

}  // namespace sorvin

#include "RemoteDesktopKeySynthesizer.moc"
