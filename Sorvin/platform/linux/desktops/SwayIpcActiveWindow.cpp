/*
 * Tracks the focused window over sway's IPC by keeping one long-lived connection for events and
 * opening a short-lived one for each tree request. The constructor subscribes, reads the current
 * tree, then makes the event socket non-blocking and hands it to a notifier, which drives
 * readEvents() from the event loop. Both paths turn JSON nodes into windows through windowOf() and
 * store the result in m_current. A negative m_events is the single sign that the feed is dead;
 * nothing here reconnects once it is set.
 */
#include "platform/linux/desktops/SwayIpcActiveWindow.h"

#include "platform/MainQueue.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace sorvin {

namespace {

constexpr quint32 kGetTree = 4;
constexpr quint32 kSubscribe = 2;
// Events have the top bit set, which keeps them apart from replies, whose type repeats that of the
// request.
constexpr quint32 kWindowEvent = 0x80000003;
// 6 bytes of magic plus two 4-byte integers make 14.
constexpr qsizetype kHeader = 14;  // "i3-ipc", payload length, type
constexpr int kReplyLimitMs = 1000;
// A window event carries one container; anything near this size is not sway talking.
constexpr quint32 kLargestMessage = 16 * 1024 * 1024;

// The whole limit, its part below a second included (a limit under a second must not become 0,
// which would wait for ever).
constexpr timeval receiveLimit(int milliseconds) { return {milliseconds / 1000, (milliseconds % 1000) * 1000}; }
static_assert(receiveLimit(1500).tv_sec == 1 && receiveLimit(1500).tv_usec == 500000);
static_assert(receiveLimit(250).tv_sec == 0 && receiveLimit(250).tv_usec == 250000);

// The integers go out in the machine's own byte order, as the protocol expects. Subscribing with
// the 10-byte payload ["window"] gives a message of 24 bytes.
QByteArray message(quint32 type, const QByteArray &payload)
{
    QByteArray out("i3-ipc");
    const quint32 header[2] = {quint32(payload.size()), type};
    out.append(reinterpret_cast<const char *>(header), sizeof header);
    return out + payload;
}

// The first whole message of `buffer`, taken off it.
std::optional<std::pair<quint32, QByteArray>> takeMessage(QByteArray &buffer, bool *broken)
{
    // Too little data is not an error: the bytes stay in the buffer and the caller tries again
    // after the next read.
    if (buffer.size() < kHeader)
        return std::nullopt;
    quint32 header[2];
    // Copied rather than cast, because offset 6 is not aligned for a 32-bit integer.
    std::memcpy(header, buffer.constData() + 6, sizeof header);
    // Judged before waiting for the payload, so that a nonsense length cannot make the buffer grow
    // while a message that never completes is awaited.
    if (!buffer.startsWith("i3-ipc") || header[0] > kLargestMessage) {
        *broken = true;
        return std::nullopt;
    }
    if (buffer.size() < kHeader + qsizetype(header[0]))
        return std::nullopt;
    // mid() copies the payload, so it outlives the removal below. Bytes of a following message
    // move to the front of the buffer.
    std::pair<quint32, QByteArray> out{header[1], buffer.mid(kHeader, header[0])};
    buffer.remove(0, kHeader + header[0]);
    return out;
}

// Sends one request on a connection of its own, so the reply cannot get mixed up with events, and
// blocks the caller meanwhile. Gives the payload of the first whole message, or nothing on
// failure.
std::optional<QByteArray> ask(const QString &path, quint32 type, const QByteArray &payload)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kReplyLimitMs))
        return std::nullopt;
    socket.write(message(type, payload));
    QByteArray buffer;
    QElapsedTimer timer;
    timer.start();
    bool broken = false;
    while (timer.elapsed() < kReplyLimitMs && !broken) {
        if (auto reply = takeMessage(buffer, &broken))
            return reply->second;
        if (!socket.waitForReadyRead(int(kReplyLimitMs - timer.elapsed())))
            break;
        buffer += socket.readAll();
    }
    return std::nullopt;
}

// Reads one whole message off a blocking socket whose reads time out.
bool readReply(int socket)
{
    // MSG_WAITALL makes a short count mean a timeout, an error or a closed connection, and each of
    // these fails the comparison. The payload is read only to take it off the stream, so that the
    // next byte begins an event's header.
    char header[kHeader];
    quint32 length = 0;
    if (::recv(socket, header, kHeader, MSG_WAITALL) != kHeader || std::memcmp(header, "i3-ipc", 6) != 0)
        return false;
    std::memcpy(&length, header + 6, sizeof length);
    if (length > kLargestMessage)
        return false;
    QByteArray payload(qsizetype(length), Qt::Uninitialized);
    return ::recv(socket, payload.data(), length, MSG_WAITALL) == ssize_t(length);
}

}  // namespace

// Every early return leaves m_events at -1, so a failed start shows as isLive() being false.
SwayIpcActiveWindow::SwayIpcActiveWindow(QString socketPath) : m_socketPath(std::move(socketPath))
{
    if (m_socketPath.isEmpty())
        return;
    m_events = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = m_socketPath.toLocal8Bit();
    const QByteArray subscribe = message(kSubscribe, R"(["window"])");
    // The path must be strictly shorter than the field, so that the zero byte from the
    // initialisation above still ends it.
    if (m_events < 0 || size_t(path.size()) >= sizeof address.sun_path) {
        m_events = m_events < 0 ? -1 : (::close(m_events), -1);
        return;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const timeval limit = receiveLimit(kReplyLimitMs);
    ::setsockopt(m_events, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Subscribed, its reply read, before the tree is read: a focus change in between would
    // otherwise be told by neither, and the window in front stay wrong until the next change.
    if (::connect(m_events, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::send(m_events, subscribe.constData(), size_t(subscribe.size()), MSG_NOSIGNAL) != subscribe.size() ||
        !readReply(m_events)) {
        ::close(m_events);
        m_events = -1;
        return;
    }
    // Without an answer the feed is still live; m_current just stays empty until the first focus
    // event.
    if (const auto tree = ask(m_socketPath, kGetTree, {}))
        m_current = focusedIn(QJsonDocument::fromJson(*tree).object());
    // The events' connection is read as the loop sees data on it, without blocking.
    ::fcntl(m_events, F_SETFL, ::fcntl(m_events, F_GETFL) | O_NONBLOCK);
    // Events that came in since the subscription wait in the socket, and the notifier fires for
    // them once the loop runs.
    m_notifier = std::make_unique<QSocketNotifier>(m_events, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readEvents(); });
}

SwayIpcActiveWindow::~SwayIpcActiveWindow()
{
    // The notifier goes first, since it must not watch a descriptor that is already closed.
    m_notifier.reset();
    if (m_events >= 0)
        ::close(m_events);
}

bool SwayIpcActiveWindow::isLive() const { return m_events >= 0; }

// A missing or null field reads as 0 or an empty string, so a node without a positive pid gives
// nothing, and an absent WM_CLASS leaves its clues empty.
std::optional<ActiveWindow> SwayIpcActiveWindow::windowOf(const QJsonObject &node)
{
    const qint64 pid = node.value(QLatin1String("pid")).toInteger();
    if (pid <= 0)
        return std::nullopt;
    ActiveWindow window;
    window.pid = ProcessId(pid);
    window.clues.gtkApplicationId = node.value(QLatin1String("app_id")).toString();
    const QJsonObject x11 = node.value(QLatin1String("window_properties")).toObject();
    window.clues.wmClassClass = x11.value(QLatin1String("class")).toString();
    window.clues.wmClassInstance = x11.value(QLatin1String("instance")).toString();
    // X11 ids are 32 bits wide; x11Window stays untouched for a node without one.
    if (const qint64 id = node.value(QLatin1String("window")).toInteger(); id > 0 && id <= 0xffffffff)
        window.x11Window = std::uint32_t(id);
    window.title = node.value(QLatin1String("name")).toString();
    return window;
}

std::vector<ActiveWindow> SwayIpcActiveWindow::windowsIn(const QJsonObject &tree)
{
    std::vector<ActiveWindow> out;
    // Only views carry a pid; outputs, workspaces and split containers hold them.
    if (auto window = windowOf(tree))
        out.push_back(std::move(*window));
    // Floating windows hang in a list separate from the tiled ones, so both must be walked.
    for (const char *children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue &child : tree.value(QLatin1String(children)).toArray()) {
            auto below = windowsIn(child.toObject());
            out.insert(out.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
        }
    }
    return out;
}

// Nothing means that sway could not be asked; an empty list means that its tree held no windows.
std::optional<std::vector<ActiveWindow>> SwayIpcActiveWindow::openWindows()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!isLive())
        return std::nullopt;
    const auto tree = ask(m_socketPath, kGetTree, {});
    if (!tree)
        return std::nullopt;
    return windowsIn(QJsonDocument::fromJson(*tree).object());
}

// Searches depth first and stops at the focused window. If focus is on a node without a pid, such
// as an empty workspace, the result is nothing.
std::optional<ActiveWindow> SwayIpcActiveWindow::focusedIn(const QJsonObject &tree)
{
    if (tree.value(QLatin1String("focused")).toBool())
        return windowOf(tree);
    for (const char *children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue &child : tree.value(QLatin1String(children)).toArray()) {
            if (auto found = focusedIn(child.toObject()))
                return found;
        }
    }
    return std::nullopt;
}

// Drains the socket, then handles each whole message; an incomplete one waits in m_buffer for the
// next call.
void SwayIpcActiveWindow::readEvents()
{
    char chunk[16384];
    ssize_t n;
    while ((n = ::recv(m_events, chunk, sizeof chunk, 0)) > 0)
        m_buffer.append(chunk, n);
    // EAGAIN only means that the socket is drained, and after EINTR the notifier fires again for
    // whatever is left.
    const bool closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
    bool broken = false;
    // Runs even when the connection has closed, so events received just before the end are still
    // told.
    while (auto event = takeMessage(m_buffer, &broken)) {
        if (event->first != kWindowEvent)
            continue;  // the subscription's own reply
        const QJsonObject body = QJsonDocument::fromJson(event->second).object();
        if (body.value(QLatin1String("change")).toString() != QLatin1String("focus"))
            continue;
        // A repeated focus on an unchanged window is not told again. m_current is set before
        // tell(), so current() already gives the new window to anyone asking from there.
        if (auto window = windowOf(body.value(QLatin1String("container")).toObject()); window && window != m_current) {
            m_current = window;
            tell(*window);
        }
    }
    // sway gone, or not sway talking: this feed is done, and the next one tells.
    if (closed || broken) {
        m_notifier.reset();
        ::close(m_events);
        m_events = -1;
    }
}

}  // namespace sorvin
