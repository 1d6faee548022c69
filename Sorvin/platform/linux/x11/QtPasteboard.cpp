#include "platform/linux/x11/QtPasteboard.h"

#include "platform/MainQueue.h"
#include "platform/linux/x11/XResClients.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QSet>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace sorvin {

namespace {

QClipboard *clipboard() { return QGuiApplication::clipboard(); }

// Formats that are not contents: Qt's own conversions (an image as a QImage) and the selection
// protocol's meta targets, which the owner answers itself.
bool isNotContents(const QString &format)
{
    static const QSet<QString> meta{QStringLiteral("TARGETS"), QStringLiteral("TIMESTAMP"), QStringLiteral("MULTIPLE"),
                                    QStringLiteral("SAVE_TARGETS"), QStringLiteral("DELETE"),
                                    QStringLiteral("INSERT_SELECTION"), QStringLiteral("INSERT_PROPERTY")};
    return format.startsWith(QLatin1String("application/x-qt-")) || meta.contains(format);
}

// Marker types are empty by design; a clipboard tool reads them to learn it should look away.
bool isMarker(const QByteArray &type)
{
    return type.startsWith("org.nspasteboard.") || type == "x-kde-passwordManagerHint";
}

bool isText(const QByteArray &target)
{
    return target.startsWith("text/") || target == "UTF8_STRING" || target == "STRING" || target == "TEXT" ||
           target == "COMPOUND_TEXT";
}

}  // namespace

// Qt's own mime data, telling when a widget of this process reads its text.
class QtPasteboard::WatchedMimeData final : public QMimeData {
public:
    explicit WatchedMimeData(std::function<void()> textRead) : m_textRead(std::move(textRead)) {}

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override
    {
        if (m_textRead && mimeType.startsWith(QLatin1String("text/")))
            m_textRead();
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    std::function<void()> m_textRead;
};

class QtPasteboard::RequestGuard final : public QAbstractNativeEventFilter {
public:
    explicit RequestGuard(QtPasteboard &owner) : m_owner(owner) {}
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        return (event->response_type & 0x7f) == XCB_SELECTION_REQUEST && m_owner.screenRequest(event);
    }

private:
    QtPasteboard &m_owner;
};

QtPasteboard::QtPasteboard(QClipboard::Mode mode) : m_mode(mode)
{
    xcb_connection_t *x = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(x)) {
        m_x = x;
        m_selectionAtom = mode == QClipboard::Selection ? std::uint32_t(XCB_ATOM_PRIMARY) : atom("CLIPBOARD");
        m_idMask = xcb_get_setup(x)->resource_id_mask;
        m_knowsClientPids = serverNamesClientProcesses(x);
    } else {
        xcb_disconnect(x);
    }
    if (auto *cb = clipboard()) {
        m_connection = QObject::connect(cb, &QClipboard::changed, [this](QClipboard::Mode changed) {
            // Our own writes were counted when made; Qt also reports them at once.
            if (changed == m_mode && !m_writing) {
                ++m_changeCount;
                m_ownerAfterWrite = 0;
                endReservation();
            }
        });
    }
    if (m_x && QCoreApplication::instance()) {
        m_guard = std::make_unique<RequestGuard>(*this);
        QCoreApplication::instance()->installNativeEventFilter(m_guard.get());
    }
}

QtPasteboard::~QtPasteboard()
{
    if (m_guard && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(m_guard.get());
    QObject::disconnect(m_connection);
    if (m_x)
        xcb_disconnect(m_x);
}

Pasteboard *QtPasteboard::primarySelection()
{
    if (m_mode != QClipboard::Clipboard)
        return nullptr;
    if (!m_primary)
        m_primary = std::make_unique<QtPasteboard>(QClipboard::Selection);
    return m_primary.get();
}

std::uint32_t QtPasteboard::atom(const char *name)
{
    const auto known = m_atoms.find(name);
    if (known != m_atoms.end())
        return known->second;
    if (!m_x)
        return 0;
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(m_x, xcb_intern_atom(m_x, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const std::uint32_t value = reply ? reply->atom : 0;
    free(reply);
    m_atoms[name] = value;
    return value;
}

QByteArray QtPasteboard::atomName(std::uint32_t value)
{
    const auto known = m_atomNames.find(value);
    if (known != m_atomNames.end())
        return known->second;
    QByteArray name;
    if (xcb_get_atom_name_reply_t *reply = xcb_get_atom_name_reply(m_x, xcb_get_atom_name(m_x, value), nullptr)) {
        name = QByteArray(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
        free(reply);
    }
    m_atomNames[value] = name;
    return name;
}

std::set<std::uint32_t> QtPasteboard::connectionBasesOf(ProcessId pid)
{
    std::set<std::uint32_t> bases;
    if (!m_x || pid <= 0)
        return bases;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root;
    // The window manager's list of the windows it manages; without one, the root's children.
    std::vector<xcb_window_t> windows;
    if (xcb_get_property_reply_t *list = xcb_get_property_reply(
            m_x, xcb_get_property(m_x, 0, root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 4096), nullptr)) {
        const auto *ids = static_cast<const xcb_window_t *>(xcb_get_property_value(list));
        windows.assign(ids, ids + xcb_get_property_value_length(list) / 4);
        free(list);
    }
    if (windows.empty()) {
        if (xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_x, xcb_query_tree(m_x, root), nullptr)) {
            const xcb_window_t *children = xcb_query_tree_children(tree);
            windows.assign(children, children + xcb_query_tree_children_length(tree));
            free(tree);
        }
    }
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(windows.size());
    for (xcb_window_t window : windows)
        cookies.push_back(xcb_get_property(m_x, 0, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1));
    for (std::size_t i = 0; i < windows.size(); ++i) {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(m_x, cookies[i], nullptr);
        if (reply && xcb_get_property_value_length(reply) == 4 &&
            *static_cast<const std::uint32_t *>(xcb_get_property_value(reply)) == std::uint32_t(pid))
            bases.insert(windows[i] & ~m_idMask);
        free(reply);
    }
    return bases;
}

std::optional<ProcessId> QtPasteboard::processOf(std::uint32_t window)
{
    if (!m_knowsClientPids)
        return std::nullopt;
    return clientProcessOf(m_x, window);
}

bool QtPasteboard::isReaders(std::uint32_t requestor)
{
    const auto known = m_reservation->requestors.find(requestor);
    if (known != m_reservation->requestors.end())
        return known->second;
    // A process may read through another connection than its windows' (a clipboard thread).
    const std::optional<ProcessId> pid = processOf(requestor);
    const bool readers = pid ? *pid == m_reservation->reader || isBridge(*pid)
                             : m_reservation->readerBases.count(requestor & ~m_idMask) > 0;
    m_reservation->requestors[requestor] = readers;
    return readers;
}

bool QtPasteboard::screenRequest(const void *message)
{
    const auto *request = static_cast<const xcb_selection_request_event_t *>(message);
    if (request->selection != m_selectionAtom)
        return false;
    const QByteArray target = atomName(request->target);
    if (m_bridge > 0 && m_inWrite && (target == "TARGETS" || isText(target))) {
        const std::optional<ProcessId> pid = processOf(request->requestor);
        if (pid && isBridge(*pid))
            (target == "TARGETS" ? m_bridgeAsked : m_bridgeReadText) = true;
    }
    if (m_reservation) {
        if (isReaders(request->requestor)) {
            if (isText(target) || target == "MULTIPLE")
                readerRead();
        } else if (m_reservation->watched && target != "TARGETS" && target != "TIMESTAMP" && !isMarker(target)) {
            // Refused: the requestor reads "no such conversion", as for a type we do not offer.
            notify(request, XCB_NONE);
            return true;
        }
    }
    return answerLegacyText(request, target);
}

void QtPasteboard::notify(const void *message, std::uint32_t property)
{
    const auto *request = static_cast<const xcb_selection_request_event_t *>(message);
    xcb_selection_notify_event_t answer{};
    answer.response_type = XCB_SELECTION_NOTIFY;
    answer.time = request->time;
    answer.requestor = request->requestor;
    answer.selection = request->selection;
    answer.target = request->target;
    answer.property = property;
    xcb_send_event(m_x, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&answer));
    xcb_flush(m_x);
}

bool QtPasteboard::answerLegacyText(const void *message, const QByteArray &target)
{
    // Qt answers STRING and TEXT from text/plain as Latin-1, with '?' for all Latin-1 lacks. Our
    // own contents answer them: STRING as Latin-1 only where the text fits, TEXT as UTF-8, the
    // encoding ICCCM lets the owner choose. Large contents are left to Qt's incremental transfer.
    const auto *request = static_cast<const xcb_selection_request_event_t *>(message);
    if ((target != "STRING" && target != "TEXT") || !m_ownerAfterWrite || request->owner != m_ownerAfterWrite)
        return false;
    const auto find = [&](const char *type) -> const QByteArray * {
        for (const auto &[t, bytes] : m_offered)
            if (t == QLatin1String(type))
                return &bytes;
        return nullptr;
    };
    const QByteArray *utf8 = find("UTF8_STRING");
    if (!utf8)
        utf8 = find("text/plain");
    std::optional<QByteArray> answer;
    if (target == "TEXT" && utf8) {
        answer = *utf8;
    } else if (target == "STRING") {
        if (const QByteArray *latin1 = find("STRING"))
            answer = *latin1;
        else if (utf8) {
            const QString text = QString::fromUtf8(*utf8);
            if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xff; }))
                answer = text.toLatin1();
        }
        if (!answer && utf8) {
            notify(request, XCB_NONE);  // not to be had in Latin-1: no conversion, no mangled text
            return true;
        }
    }
    if (!answer || answer->size() > kLargestDirectAnswer)
        return false;
    // Clients from before ICCCM 2 name no property: the target stands for it.
    const std::uint32_t property = request->property != XCB_NONE ? request->property : request->target;
    const std::uint32_t type = target == "STRING" ? std::uint32_t(XCB_ATOM_STRING) : atom("UTF8_STRING");
    xcb_change_property(m_x, XCB_PROP_MODE_REPLACE, request->requestor, property, type, 8, std::uint32_t(answer->size()),
                        answer->constData());
    notify(request, property);
    return true;
}

void QtPasteboard::readerRead()
{
    if (!m_reservation || !m_reservation->read || m_inWrite || !m_reservation->chordOut)
        return;
    // Run from the event loop, not from inside Qt's handling of the request.
    QMetaObject::invokeMethod(&m_context, std::exchange(m_reservation->read, nullptr), Qt::QueuedConnection);
}

bool QtPasteboard::ownsSelection()
{
    if (!m_x)
        return true;  // nothing to ask: taken as ours, as Qt does
    const std::uint32_t owner = selectionOwner();
    if (!owner)
        return false;
    const std::optional<ProcessId> pid = processOf(owner);
    return !pid || *pid == ProcessId(getpid());  // unknown: taken as ours, as before
}

std::uint32_t QtPasteboard::selectionOwner() const
{
    if (!m_x || !m_selectionAtom)
        return 0;
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(m_x, xcb_get_selection_owner(m_x, m_selectionAtom), nullptr);
    const std::uint32_t owner = reply ? reply->owner : 0;
    free(reply);
    return owner;
}

std::int64_t QtPasteboard::changeCount()
{
    SORVIN_MAIN_THREAD_ONLY();
    // Our text is no longer the selection: somebody took it, whether or not Qt has said so yet.
    if (m_ownerAfterWrite && selectionOwner() != m_ownerAfterWrite) {
        ++m_changeCount;
        m_ownerAfterWrite = 0;
        endReservation();
    }
    return m_changeCount;
}

bool QtPasteboard::holdsOwnContents() const
{
    const auto *cb = clipboard();
    return cb && (m_mode == QClipboard::Selection ? cb->ownsSelection() : cb->ownsClipboard());
}

PasteboardItem QtPasteboard::itemOf(const XcbSelectionReader::Contents &contents)
{
    const auto find = [&](const char *target) -> const QByteArray * {
        for (const auto &[name, bytes] : contents.targets)
            if (name == target && !bytes.isEmpty())
                return &bytes;
        return nullptr;
    };
    // Qt answers UTF8_STRING, STRING and TEXT all from "text/plain".
    std::optional<QByteArray> text;
    if (const QByteArray *utf8 = find("UTF8_STRING"))
        text = *utf8;
    else if (const QByteArray *latin1 = find("STRING"))
        text = QString::fromLatin1(*latin1).toUtf8();
    else if (const QByteArray *legacy = find("TEXT"))
        text = QString::fromLatin1(*legacy).toUtf8();
    else if (const QByteArray *plain = find("text/plain"))
        text = *plain;
    static const QSet<QByteArray> textTargets{"UTF8_STRING", "STRING", "TEXT", "text/plain"};
    PasteboardItem item;
    QSet<QString> seen;
    for (const auto &[name, bytes] : contents.targets) {
        const QString format = textTargets.contains(name) ? QStringLiteral("text/plain") : QString::fromLatin1(name);
        if (isNotContents(format) || seen.contains(format))
            continue;
        if (format == QLatin1String("text/plain")) {
            if (!text)
                continue;
            seen.insert(format);
            item.emplace_back(format, *text);
            continue;
        }
        // A target the owner lists but cannot convert reads as empty: left out. Marker types are
        // empty by design, so an offered marker is kept.
        if (bytes.isEmpty() && !format.startsWith(QLatin1String("org.nspasteboard.")))
            continue;
        seen.insert(format);
        item.emplace_back(format, bytes);
    }
    return item;
}

Task<SavedItems> QtPasteboard::saveItems()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!m_x || holdsOwnContents())
        co_return SavedItems{items(), false};
    // A copy made while the read was out is what there is now: read again, a few times at most.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto readAll = [selection = selectionName()] { return XcbSelectionReader::read(selection, kSaveLimits); };
        const XcbSelectionReader::Contents read = co_await runOnOwnThread(std::move(readAll));
        if (read.owner != selectionOwner())
            continue;
        PasteboardItem item = itemOf(read);
        if (item.empty())
            co_return SavedItems{{}, read.cut};
        co_return SavedItems{{std::move(item)}, read.cut};
    }
    co_return SavedItems{{}, true};
}

std::vector<PasteboardItem> QtPasteboard::items()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (m_x && !holdsOwnContents()) {
        PasteboardItem item = itemOf(XcbSelectionReader::read(selectionName(), kReadLimits));
        if (item.empty())
            return {};
        return {std::move(item)};
    }
    auto *cb = clipboard();
    const QMimeData *data = cb ? cb->mimeData(m_mode) : nullptr;
    if (!data)
        return {};
    m_selfReading = true;
    PasteboardItem item;
    QSet<QString> seen;
    for (const QString &format : data->formats()) {
        if (isNotContents(format) || seen.contains(format))
            continue;
        seen.insert(format);
        const QByteArray bytes = data->data(format);
        // A target the owner lists but cannot convert reads as empty: left out. Marker types are
        // empty by design, so an offered marker is kept.
        if (bytes.isEmpty() && !format.startsWith(QLatin1String("org.nspasteboard.")))
            continue;
        item.emplace_back(format, bytes);
    }
    m_selfReading = false;
    if (item.empty())
        return {};
    return {std::move(item)};
}

std::int64_t QtPasteboard::clearContents()
{
    SORVIN_MAIN_THREAD_ONLY();
    endReservation();
    if (auto *cb = clipboard()) {
        m_writing = true;
        cb->clear(m_mode);
        m_writing = false;
    }
    m_ownerAfterWrite = 0;
    return ++m_changeCount;
}

bool QtPasteboard::writeItems(const std::vector<PasteboardItem> &items)
{
    SORVIN_MAIN_THREAD_ONLY();
    return writeItemsFor(items, 0, {}).ok();
}

DeliveryStatus QtPasteboard::writeItemsFor(const std::vector<PasteboardItem> &items, ProcessId reader,
                                           std::function<void()> read)
{
    SORVIN_MAIN_THREAD_ONLY();
    m_inWrite = true;
    DeliveryStatus written = write(items, reader, std::move(read));
    if (written.ok() && m_bridge > 0)
        waitForBridge();
    m_inWrite = false;
    return written;
}

bool QtPasteboard::isBridge(ProcessId pid) const { return m_bridge > 0 && pid == m_bridge; }

void QtPasteboard::waitForBridge()
{
    m_bridgeAsked = false;
    m_bridgeReadText = false;
    QDeadlineTimer deadline(kBridgeWaitMs);
    while (!m_bridgeAsked && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    if (!m_bridgeAsked)
        return;
    // mutter's clipboard manager reads the text of each new owner right after the types, for the
    // Wayland side to keep once the owner is gone; that read comes from the compositor's process
    // too and must be over before the chord, or it would pass for the paste.
    QDeadlineTimer settle(kBridgeSettleMs);
    while (!m_bridgeReadText && !settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
}

void QtPasteboard::pasteChordSent()
{
    SORVIN_MAIN_THREAD_ONLY();
    // Requests already here were made before the chord: answered as such first.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (m_reservation)
        m_reservation->chordOut = true;
}

DeliveryStatus QtPasteboard::write(const std::vector<PasteboardItem> &items, ProcessId reader, std::function<void()> read)
{
    using Kind = DeliveryFailure::Kind;
    endReservation();
    auto *cb = clipboard();
    if (!cb)
        return DeliveryFailure::of(Kind::noBackend, QStringLiteral("no clipboard in this session"));
    if (reader > 0) {
        Reservation reservation{reader, {}, {}, false, false, std::move(read)};
        if (reader == ProcessId(getpid()))
            reservation.watched = true;  // our own widgets read in-process, seen by the mime data
        else if (m_knowsClientPids)
            reservation.watched = true;
        else
            reservation.readerBases = connectionBasesOf(reader);
        reservation.watched = reservation.watched || !reservation.readerBases.empty();
        if (!reservation.watched)
            reservation.read = nullptr;
        m_reservation = std::move(reservation);
    }
    // The X11 selection holds one item: later items add only the types the first lacks.
    const bool ownReader = reader > 0 && reader == ProcessId(getpid());
    const auto makeData = [&] {
        auto *data = new WatchedMimeData(ownReader ? std::function<void()>([this] {
            if (!m_selfReading)
                readerRead();
        })
                                                   : std::function<void()>());
        for (const auto &[type, bytes] : mergedItem(items))
            data->setData(type, bytes);
        return data;
    };
    const auto write = [&] {
        m_writing = true;
        cb->setMimeData(makeData(), m_mode);
        m_writing = false;
        return ownsSelection();
    };
    // Qt stamps the claim with the last server time it has seen; a copy made a moment ago by
    // another client carries a later one, and the server ignores the older claim. Once Qt has
    // taken in that copy's notice, its time has caught up.
    if (!write()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (!write()) {
            endReservation();
            return DeliveryFailure::of(Kind::refused, QStringLiteral("the X server did not give Sorvin the clipboard"));
        }
    }
    ++m_changeCount;
    m_ownerAfterWrite = selectionOwner();
    m_offered = mergedItem(items);
    return DeliveryStatus::done();
}

}  // namespace sorvin
