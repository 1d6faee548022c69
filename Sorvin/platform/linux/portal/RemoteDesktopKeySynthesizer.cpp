/*
 * Types key chords through a keyboard session of the desktop's RemoteDesktop portal. prepare()
 * opens the session in the order create, select devices, start, with one opening shared by callers
 * that come meanwhile; a token kept in a state file can spare the user the dialog next time.
 * postKeyChord() then queues presses and releases, and sendNextKey() passes them on one at a time,
 * each after the call before it has ended. Session and queue are dropped together, whether the
 * desktop closes the session or this side does.
 */
#include "platform/linux/portal/RemoteDesktopKeySynthesizer.h"

#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/linux/system/StateFile.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>

#include <algorithm>

namespace sorvin {

namespace {

const QString kPortalPath = QString::fromLatin1(PortalClient::kPath);
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
constexpr unsigned kKeyboardDevice = 1;
constexpr int kRemoteDesktopEvdevOffset = 8;  // X key codes are evdev codes + 8
// Leaves as evdev code 50 - 8 = 42; taken only when modifierKeys() yields no Shift.
constexpr KeyCode kShiftLeft = 50;
const QString kCreateSession = QStringLiteral("CreateSession");
const QString kSelectDevices = QStringLiteral("SelectDevices");
const QString kStart = QStringLiteral("Start");

Logger &remoteDesktopLog()
{
    static Logger logger("keys");
    return logger;
}

// Error codes: the Response codes of the portal (1 the user refused, 2 otherwise ended).
constexpr int kRefused = KeySynthesizer::kConsentRefused;
// keyboardError() passes other portal codes on unchanged beside kRefused. Were kRefused 2, a
// request that merely ended would be taken for a refusal and block every later prepare().
static_assert(kRefused == PortalClient::refused);

Error remoteDesktopError(QString description, int code = 0)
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
        return remoteDesktopError(QStringLiteral("The desktop offers no RemoteDesktop portal."));
    case Failure::noSession:
        return remoteDesktopError(QStringLiteral("The desktop opened no keyboard session."));
    case Failure::noKeyboard:
        return remoteDesktopError(QStringLiteral("The desktop gave Sorvin no keyboard."));
    case Failure::closed:
        return remoteDesktopError(QStringLiteral("The desktop closed Sorvin's keyboard session."));
    case Failure::noAnswer:
        return remoteDesktopError(QStringLiteral("The desktop did not answer the request for keyboard access."));
    case Failure::refused:
        break;
    }
    return remoteDesktopError(QStringLiteral("The desktop refused Sorvin's keyboard access."), kRefused);
}

QVariantMap sessionOptions() { return {{QStringLiteral("session_handle_token"), PortalClient::newHandleToken("sorvin_session")}}; }

// A request's end in this backend's words.
Error keyboardError(const Error &error)
{
    // Code 1 stays 1 and 2 stays 2, while no answer and a failed call become 0. So a code other
    // than 0 means the desktop did decide, and after a failed Start open() drops the kept token
    // only then.
    switch (error.code) {
    case PortalClient::refused:
        return failure(Failure::refused);
    case PortalClient::noAnswer:
        return failure(Failure::noAnswer);
    case PortalClient::callFailed:
        return remoteDesktopError(error.description);
    default:
        return remoteDesktopError(QStringLiteral("The desktop ended the request for keyboard access."), error.code);
    }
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

}  // namespace

// The bus and service are kept beside m_portal because sendNextKey() calls the portal directly. An
// empty tokenFile turns the keeping of consent off.
RemoteDesktopKeySynthesizer::RemoteDesktopKeySynthesizer(QDBusConnection bus, QString service, QString tokenFile)
    : m_bus(bus), m_service(service), m_tokenFile(std::move(tokenFile)), m_portal(std::move(bus), std::move(service))
{
}

QString RemoteDesktopKeySynthesizer::standardTokenFile() { return StateFile::standardFolder() + QStringLiteral("/remote-desktop-token"); }

RemoteDesktopKeySynthesizer::~RemoteDesktopKeySynthesizer() { closeSession(); }

// A session given up on is closed at the desktop too: one whose consent came late would
// otherwise stay open unused, and the next dictation would ask again beside it.
void RemoteDesktopKeySynthesizer::closeSession()
{
    m_portal.closeSession(m_session);
    forgetSession();
}

Task<Result<QVariantMap>> RemoteDesktopKeySynthesizer::request(QString method, QList<QVariant> arguments, QVariantMap options)
{
    Result<QVariantMap> result = co_await m_portal.ask(kRemoteDesktop, std::move(method), std::move(arguments), std::move(options));
    if (!result)
        co_return keyboardError(result.error());
    co_return result;
}

Task<Status> RemoteDesktopKeySynthesizer::prepare()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (isOpen())
        co_return Status{};
    if (m_refused)
        co_return failure(Failure::refused);
    // A caller that comes while an opening runs awaits the same one, so the user sees one dialog
    // rather than two.
    if (!m_opening)
        m_opening = open();
    Task<Status> opening = *m_opening;
    Status status = co_await opening;
    m_opening.reset();
    if (!status.ok()) {
        // A refusal sticks for the life of this object and no dialog comes again; after other
        // errors the next prepare() tries afresh.
        m_refused = m_refused || status.error().code == kRefused;
        logFailure(status.error());
    }
    co_return status;
}

Task<Status> RemoteDesktopKeySynthesizer::open()
{
    if (!m_portal.findOwner())
        co_return failure(Failure::noPortal);

    QVariantMap createOptions = sessionOptions();
    Result<QVariantMap> created = co_await request(kCreateSession, QList<QVariant>(), std::move(createOptions));
    if (!created)
        co_return created.error();
    if (!keepSession(created.value()))
        co_return failure(Failure::noSession);

    QVariantMap options = selectOptions();
    // Read before options is moved away. It decides whether a failed selection discards the token
    // and whether the consent dialog is announced.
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
    // The portal takes the handle as an object path, not a string. PortalClient appends the
    // options after these, so SelectDevices gets two arguments and Start three.
    QList<QVariant> arguments{QVariant::fromValue(QDBusObjectPath(m_session))};
    if (withParentWindow)
        arguments.append(QString());
    return arguments;
}

bool RemoteDesktopKeySynthesizer::keepSession(const QVariantMap &created)
{
    const QString session = PortalClient::handlePath(created.value(QStringLiteral("session_handle")));
    if (session.isEmpty())
        return false;
    m_portal.watchSession(session, [this] { sessionClosed(); });
    m_session = session;
    return true;
}

// Without a token file neither persist_mode nor a token is sent, so the desktop is not asked to
// keep the consent. With one, the wish to keep it goes along each time, the token only if a usable
// one is stored.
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
        remoteDesktopLog().error("key presses: the desktop's kept consent was not read: %s", qUtf8Printable(stored.error().description));
        return {};
    }
    // No stored value is not an error: it becomes an empty array, fails isToken() and leads to a
    // start without a token.
    const QString token = QString::fromLatin1(stored.value().value_or(QByteArray())).trimmed();
    return isToken(token) ? token : QString();
}

// A map without a usable token removes the file; open() passes an empty map to get just that when
// a token is spent or was not taken.
void RemoteDesktopKeySynthesizer::keepToken(const QVariantMap &started)
{
    if (m_tokenFile.isEmpty())
        return;
    const QString token = started.value(QStringLiteral("restore_token")).toString();
    if (isToken(token))
        storeToken(token);
    else if (const Status removed = StateFile(m_tokenFile).remove(); !removed)
        remoteDesktopLog().error("key presses: the desktop's spent consent token could not be removed: %s", qUtf8Printable(removed.error().description));
}

void RemoteDesktopKeySynthesizer::storeToken(const QString &token)
{
    if (const Status stored = StateFile(m_tokenFile).replace(token.toLatin1()); !stored)
        remoteDesktopLog().error("key presses: the desktop's consent could not be kept for the next run; it will ask again: %s",
                    qUtf8Printable(stored.error().description));
}

bool RemoteDesktopKeySynthesizer::grantsKeyboard(const QVariantMap &started)
{
    // Tests one bit: devices 3 gives 3 & 1 = 1 and passes, 2 gives 0 and fails, and a missing
    // entry reads as 0 and fails too.
    return started.value(QStringLiteral("devices")).toUInt() & kKeyboardDevice;
}

// The first keys of a new session are lost while the compositor takes in its device: a lone
// Shift goes first, and a moment passes before the first chord.
void RemoteDesktopKeySynthesizer::wakeDevice()
{
    remoteDesktopLog().info("key presses: RemoteDesktop portal session open");
    m_keymap.reload();
    const auto held = modifierKeys(KeyModifiers(KeyModifier::shift));
    const KeyCode shift = held && !held->empty() ? held->front() : kShiftLeft;
    sendKey(shift, true);
    sendKey(shift, false);
}

void RemoteDesktopKeySynthesizer::announceConsent(bool asking)
{
    // Only changes are reported, so the false after Start is silent when no dialog was announced.
    // The flag is set before the callback, so a nested call sees the new state.
    if (asking == m_askingConsent)
        return;
    m_askingConsent = asking;
    if (onConsentAsked)
        onConsentAsked(asking);
}

void RemoteDesktopKeySynthesizer::logFailure(const Error &error)
{
    remoteDesktopLog().info("key presses: no RemoteDesktop session: %s", qUtf8Printable(error.description));
}

void RemoteDesktopKeySynthesizer::sessionClosed()
{
    remoteDesktopLog().info("key presses: the desktop closed the RemoteDesktop session");
    forgetSession();
}

// The due keys go with their session, as otherwise they would be typed into the next one. A key in
// flight is not touched; its watcher clears the flag.
void RemoteDesktopKeySynthesizer::forgetSession()
{
    m_session.clear();
    m_keysDue.clear();
}

// True means queued, not delivered. A code below 8 is turned away because the offset would make it
// negative: 7 - 8 = -1.
bool RemoteDesktopKeySynthesizer::sendKey(KeyCode key, bool pressed)
{
    if (!isOpen() || key < kRemoteDesktopEvdevOffset || !m_bus.isConnected())
        return false;
    m_keysDue.push_back({key, pressed});
    if (!m_keyInFlight)
        sendNextKey();
    return true;
}

void RemoteDesktopKeySynthesizer::sendNextKey()
{
    // Ends the chain; the next sendKey() starts it again, as m_keyInFlight is false here.
    if (m_keysDue.empty() || !isOpen()) {
        m_keysDue.clear();
        return;
    }
    const KeyEvent event = m_keysDue.front();
    m_keysDue.pop_front();
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, kPortalPath, kRemoteDesktop,
                                                       QStringLiteral("NotifyKeyboardKeycode"));
    // The portal takes a signed code and an unsigned state, hence the casts. Key code 38 goes out
    // as 30, with 1 for pressed and 0 for released.
    call.setArguments({QVariant::fromValue(QDBusObjectPath(m_session)), QVariantMap(), int(event.key) - kRemoteDesktopEvdevOffset,
                       uint(event.pressed ? 1 : 0)});
    // The session lives in the running portal; one started by this call would not know it.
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
    SORVIN_MAIN_THREAD_ONLY();
    using Kind = DeliveryFailure::Kind;
    const std::optional<std::vector<KeyCode>> held = modifierKeys(modifiers);
    if (!isOpen())
        return DeliveryFailure::of(Kind::noBackend, QStringLiteral("no RemoteDesktop keyboard session is open"));
    if (!held)
        return DeliveryFailure::of(Kind::noBackend, QStringLiteral("the keyboard layout has no key for the chord"));
    // sendKey() stands before && so that it runs even after a failure: a release is tried whatever
    // became of the presses.
    bool ok = true;
    for (KeyCode m : *held)
        ok = sendKey(m, true) && ok;
    ok = sendKey(key, true) && ok;
    ok = sendKey(key, false) && ok;
    // Modifiers are released in reverse. With Control and Shift held for V, six events are queued:
    // Control, Shift and V down, then V, Shift and Control up.
    for (auto it = held->rbegin(); it != held->rend(); ++it)
        ok = sendKey(*it, false) && ok;
    if (!ok)
        return DeliveryFailure::of(Kind::refused, QStringLiteral("the RemoteDesktop portal did not take the key events"));
    // The events are queued at this point, and an error the portal answers later is not reported
    // here.
    return DeliveryStatus::done();
}

}  // namespace sorvin

