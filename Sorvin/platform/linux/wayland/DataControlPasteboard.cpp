#include "platform/linux/wayland/DataControlPasteboard.h"

#include "platform/MainQueue.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QSocketNotifier>

#include <wayland-client.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <functional>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace sorvin {

namespace {

bool isTextType(const QString &type)
{
    return type.startsWith(QLatin1String("text/")) || type == QLatin1String("UTF8_STRING") ||
           type == QLatin1String("STRING") || type == QLatin1String("TEXT");
}

// A type name as MIME types and X11 targets are written. KWin 5.27 has listed names with bytes
// of garbage; such a type cannot be asked for again, so it is left out.
bool isWellFormedType(const QString &type)
{
    if (type.isEmpty() || type.size() > 255)
        return false;
    return std::all_of(type.begin(), type.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

}  // namespace

// One type of another client's selection on its way to us.
struct DataControlPasteboard::TypeRead {
    QString type;
    int fd = -1;
    QByteArray data;
    bool ended = false;  // the owner closed the pipe: `data` is all of it
};

namespace {

// Reads every pipe at once, each to its end, in `limitMs` at most; where no open pipe has brought
// a byte yet, in `silentMs` (an owner that never writes, a hung app). Closes the pipes. True when
// one was still arriving at the end, or all together grew past `byteLimit`.
bool readAllAtOnce(std::vector<DataControlPasteboard::TypeRead> &reads, int silentMs, int limitMs, qsizetype byteLimit)
{
    QDeadlineTimer silent(silentMs), limit(limitMs);
    qsizetype total = 0;
    bool cut = false;
    char buffer[65536];
    for (;;) {
        std::vector<pollfd> polled;
        std::vector<DataControlPasteboard::TypeRead *> open;
        bool arriving = false;
        for (auto &read : reads) {
            if (read.fd < 0)
                continue;
            polled.push_back({read.fd, POLLIN, 0});
            open.push_back(&read);
            arriving = arriving || !read.data.isEmpty();
        }
        if (open.empty())
            break;
        const QDeadlineTimer &deadline = arriving || limitMs <= silentMs ? limit : silent;
        if (deadline.hasExpired()) {
            cut = arriving;
            break;
        }
        const int ready = poll(polled.data(), nfds_t(polled.size()), int(deadline.remainingTime()));
        if (ready <= 0)
            continue;  // interrupted, or the time is up: looked at again above
        for (std::size_t i = 0; i < polled.size(); ++i) {
            if (!polled[i].revents)
                continue;
            DataControlPasteboard::TypeRead &read = *open[i];
            const ssize_t n = ::read(read.fd, buffer, sizeof buffer);
            if (n > 0) {
                read.data.append(buffer, n);
                total += n;
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                read.ended = n == 0;
                close(std::exchange(read.fd, -1));
            }
        }
        if (total > byteLimit) {
            cut = true;
            break;
        }
    }
    for (auto &read : reads) {
        if (read.fd >= 0)
            close(std::exchange(read.fd, -1));
    }
    return cut;
}

}  // namespace

// Our selection: its contents, and the writes under way to readers.
struct DataControlPasteboard::Source {
    DataControlPasteboard *owner = nullptr;
    zwlr_data_control_source_v1 *source = nullptr;
    std::vector<std::pair<QString, QByteArray>> contents;
    std::function<void()> read;  // until a text type has been read after the chord
    bool chordOut = false;
    QObject context;             // ends the pending writes with the source

    ~Source()
    {
        if (source)
            zwlr_data_control_source_v1_destroy(source);
    }
};

std::unique_ptr<DataControlPasteboard> DataControlPasteboard::open(const QString &socket)
{
    std::unique_ptr<WaylandConnection> wayland = WaylandConnection::open(socket);
    if (!wayland || !wayland->seat())
        return nullptr;
    auto *manager = static_cast<zwlr_data_control_manager_v1 *>(wayland->bind(&zwlr_data_control_manager_v1_interface, 1));
    if (!manager)
        return nullptr;
    std::unique_ptr<DataControlPasteboard> board(new DataControlPasteboard);
    board->m_wayland = std::move(wayland);
    board->m_manager = manager;
    board->m_device = zwlr_data_control_manager_v1_get_data_device(manager, board->m_wayland->seat());
    static const zwlr_data_control_offer_v1_listener offerListener{
        [](void *data, zwlr_data_control_offer_v1 *offer, const char *type) {
            static_cast<DataControlPasteboard *>(data)->m_incoming[offer].append(QString::fromUtf8(type));
        },
    };
    static const zwlr_data_control_device_v1_listener deviceListener{
        [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
            auto *self = static_cast<DataControlPasteboard *>(data);
            self->m_incoming[offer];
            zwlr_data_control_offer_v1_add_listener(offer, &offerListener, self);
        },
        [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
            static_cast<DataControlPasteboard *>(data)->takeSelection(offer);
        },
        [](void *data, zwlr_data_control_device_v1 *device) {
            auto *self = static_cast<DataControlPasteboard *>(data);
            zwlr_data_control_device_v1_destroy(device);
            self->m_device = nullptr;
        },
    };
    zwlr_data_control_device_v1_add_listener(board->m_device, &deviceListener, board.get());
    // The current selection arrives with the device.
    if (!board->m_wayland->roundtrip())
        return nullptr;
    return board;
}

DataControlPasteboard::~DataControlPasteboard()
{
    m_source.reset();
    if (m_selection)
        zwlr_data_control_offer_v1_destroy(m_selection->offer);
    for (auto &[offer, types] : m_incoming)
        zwlr_data_control_offer_v1_destroy(offer);
    if (m_device)
        zwlr_data_control_device_v1_destroy(m_device);
    if (m_manager)
        zwlr_data_control_manager_v1_destroy(m_manager);
    if (m_wayland)
        m_wayland->flush();
}

void DataControlPasteboard::takeSelection(zwlr_data_control_offer_v1 *offer)
{
    if (m_selection) {
        zwlr_data_control_offer_v1_destroy(m_selection->offer);
        m_selection.reset();
    }
    QStringList types;
    if (offer) {
        const auto incoming = m_incoming.find(offer);
        if (incoming != m_incoming.end()) {
            types = incoming->second;
            m_incoming.erase(incoming);
        }
    }
    if (m_awaitingOwnSelection) {
        // The echo of our own selection: our source answers for it.
        m_awaitingOwnSelection = false;
        if (offer)
            zwlr_data_control_offer_v1_destroy(offer);
        return;
    }
    ++m_changeCount;
    m_source.reset();
    if (offer)
        m_selection = Offer{offer, types};
}

void DataControlPasteboard::sourceCancelled(Source *source)
{
    if (m_source.get() != source)
        return;
    // Somebody else set the selection; its offer follows and is counted there.
    m_source.reset();
}

void DataControlPasteboard::sourceSend(Source *source, const char *type, int fd)
{
    const QString name = QString::fromUtf8(type);
    QByteArray bytes;
    for (const auto &[t, data] : source->contents) {
        if (t == name) {
            bytes = data;
            break;
        }
    }
    // Written as the reader takes it, never blocking the main thread on a slow reader; most texts
    // fit the pipe at once.
    struct Transfer {
        int fd = -1;
        QByteArray bytes;
        qsizetype offset = 0;
        std::function<void()> read;
        ~Transfer() { finish(nullptr); }
        // Whether it is over: all written, or the reader gone.
        bool writeSome()
        {
            while (offset < bytes.size()) {
                const ssize_t n = write(fd, bytes.constData() + offset, size_t(bytes.size() - offset));
                if (n < 0 && errno == EAGAIN)
                    return false;
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return true;
                offset += n;
            }
            return true;
        }
        // The reader is told it has read only once it holds all of it, pipe closed: what the
        // dictation does next (reading the field over the accessibility bus, which waits for that
        // very reader) must not stall a reader waiting on this pipe. Qt's Wayland clients give up
        // on a pipe after a second, and the paste was counted as done.
        void finish(QObject *context)
        {
            if (fd >= 0)
                close(std::exchange(fd, -1));
            if (read && context && offset == bytes.size())
                QMetaObject::invokeMethod(context, std::exchange(read, nullptr), Qt::QueuedConnection);
        }
    };
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto transfer = std::make_shared<Transfer>();
    transfer->fd = fd;
    transfer->bytes = bytes;
    if (isTextType(name) && !m_writing && source->chordOut)
        transfer->read = std::exchange(source->read, nullptr);
    if (transfer->writeSome()) {
        transfer->finish(&source->context);
        return;
    }
    QObject *context = &source->context;
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Write, context);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [transfer, notifier, context] {
        if (!transfer->writeSome())
            return;
        notifier->setEnabled(false);
        transfer->finish(context);
        notifier->deleteLater();
    });
}

void DataControlPasteboard::pasteChordSent()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!m_source)
        return;
    // Reads the compositor has passed on by now came before the chord: taken in as such first.
    m_wayland->roundtrip();
    if (m_source)
        m_source->chordOut = true;
}

std::int64_t DataControlPasteboard::changeCount()
{
    SORVIN_MAIN_THREAD_ONLY();
    // What the compositor has said by now.
    if (m_wayland)
        m_wayland->roundtrip();
    return m_changeCount;
}

std::vector<DataControlPasteboard::TypeRead> DataControlPasteboard::askForEveryType()
{
    std::vector<TypeRead> reads;
    QSet<QString> seen;
    for (const QString &type : m_selection->types) {
        if (seen.contains(type) || !isWellFormedType(type))
            continue;
        seen.insert(type);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            break;
        zwlr_data_control_offer_v1_receive(m_selection->offer, type.toUtf8().constData(), fds[1]);
        reads.push_back(TypeRead{type, fds[0], {}, false});
        m_wayland->flush();
        close(fds[1]);
    }
    return reads;
}

std::vector<PasteboardItem> DataControlPasteboard::itemsOf(const std::vector<TypeRead> &reads)
{
    PasteboardItem item;
    for (const TypeRead &read : reads) {
        // Marker types are empty by design; other empty types are offered but not given.
        if (read.ended && (!read.data.isEmpty() || read.type.startsWith(QLatin1String("org.nspasteboard."))))
            item.emplace_back(read.type, read.data);
    }
    if (item.empty())
        return {};
    return {std::move(item)};
}

std::optional<std::vector<PasteboardItem>> DataControlPasteboard::ownItems() const
{
    if (m_source) {
        PasteboardItem item(m_source->contents.begin(), m_source->contents.end());
        return item.empty() ? std::vector<PasteboardItem>{} : std::vector<PasteboardItem>{std::move(item)};
    }
    if (!m_selection)
        return std::vector<PasteboardItem>{};
    return std::nullopt;
}

std::vector<PasteboardItem> DataControlPasteboard::items()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (auto own = ownItems())
        return *own;
    std::vector<TypeRead> reads = askForEveryType();
    readAllAtOnce(reads, kReadTimeoutMs, kReadTimeoutMs, kSaveByteLimit);
    return itemsOf(reads);
}

Task<SavedItems> DataControlPasteboard::saveItems()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (auto own = ownItems())
        co_return SavedItems{*own, false};
    zwlr_data_control_offer_v1 *const offer = m_selection->offer;
    using Read = std::pair<std::vector<TypeRead>, bool>;
    // On a thread of its own, not the shared workers: those may all be busy with a model for
    // seconds, and the paste would wait behind them. The reads travel there and back by value.
    Continuation<std::shared_ptr<Read>> done;
    ++detail::awaitedWorkerJobs();
    std::thread([asked = askForEveryType(), done]() mutable {
        const bool cut = readAllAtOnce(asked, kSaveStartMs, kSaveLimitMs, kSaveByteLimit);
        auto read = std::make_shared<Read>(std::move(asked), cut);
        MainQueue::post([done, read] {
            --detail::awaitedWorkerJobs();
            done.resume(read);
        });
    }).detach();
    const std::shared_ptr<Read> read = co_await done;
    // A copy made meanwhile is what there is now: read instead, within the main thread's bound.
    if (!m_selection || m_selection->offer != offer)
        co_return SavedItems{items(), false};
    co_return SavedItems{itemsOf(read->first), read->second};
}

std::int64_t DataControlPasteboard::clearContents()
{
    SORVIN_MAIN_THREAD_ONLY();
    m_source.reset();
    if (m_device) {
        zwlr_data_control_device_v1_set_selection(m_device, nullptr);
        m_awaitingOwnSelection = true;
        m_wayland->roundtrip();
        m_awaitingOwnSelection = false;
    }
    if (m_selection) {
        zwlr_data_control_offer_v1_destroy(m_selection->offer);
        m_selection.reset();
    }
    return ++m_changeCount;
}

bool DataControlPasteboard::writeItems(const std::vector<PasteboardItem> &items)
{
    SORVIN_MAIN_THREAD_ONLY();
    return writeItemsFor(items, 0, {}).ok();
}

DeliveryStatus DataControlPasteboard::writeItemsFor(const std::vector<PasteboardItem> &items, ProcessId reader,
                                                    std::function<void()> read)
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!m_device || !m_wayland->isAlive())
        return DeliveryFailure::of(DeliveryFailure::Kind::noBackend,
                                   QStringLiteral("the compositor's data-control clipboard is not reachable"));
    auto source = std::make_unique<Source>();
    source->owner = this;
    source->source = zwlr_data_control_manager_v1_create_data_source(m_manager);
    source->read = reader > 0 ? std::move(read) : nullptr;
    source->contents = mergedItem(items);
    for (const auto &entry : source->contents)
        zwlr_data_control_source_v1_offer(source->source, entry.first.toUtf8().constData());
    static const zwlr_data_control_source_v1_listener listener{
        [](void *data, zwlr_data_control_source_v1 *, const char *type, int32_t fd) {
            auto *s = static_cast<Source *>(data);
            s->owner->sourceSend(s, type, fd);
        },
        [](void *data, zwlr_data_control_source_v1 *) {
            auto *s = static_cast<Source *>(data);
            s->owner->sourceCancelled(s);
        },
    };
    zwlr_data_control_source_v1_add_listener(source->source, &listener, source.get());
    zwlr_data_control_device_v1_set_selection(m_device, source->source);
    if (m_selection) {
        zwlr_data_control_offer_v1_destroy(m_selection->offer);
        m_selection.reset();
    }
    m_source = std::move(source);
    m_awaitingOwnSelection = true;
    m_writing = true;
    const bool alive = m_wayland->roundtrip();
    m_writing = false;
    m_readWatched = reader > 0;
    if (!alive) {
        m_source.reset();
        return DeliveryFailure::of(DeliveryFailure::Kind::refused, QStringLiteral("the compositor's connection ended"));
    }
    ++m_changeCount;
    return DeliveryStatus::done();
}

}  // namespace sorvin
