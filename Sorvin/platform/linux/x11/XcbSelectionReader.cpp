/*
 * Fetches the contents of an X11 selection by acting as a requestor client with its own connection
 * and unmapped window. Each attempt gets a server timestamp, asks the owner for its target list,
 * requests all the kept targets together and then sorts the answers by target or property as
 * events arrive. Large contents come in parts, where deleting the property asks the owner for the
 * next one. The owner is compared before and after, and a change makes read start over with a new
 * connection but the same two running deadlines.
 */
#include "platform/linux/x11/XcbSelectionReader.h"

#include <QDeadlineTimer>
#include <QSet>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <poll.h>

namespace sorvin {

namespace {

// Targets that are no contents of their own: the protocol's meta targets, which the owner
// answers itself, and ids of the owner's server resources (a pixmap), which mean nothing once
// the owner has let go.
bool isKeepable(const QByteArray &target)
{
    static const QSet<QByteArray> skipped{"TARGETS",          "TIMESTAMP",       "MULTIPLE", "SAVE_TARGETS", "DELETE",
                                          "INSERT_SELECTION", "INSERT_PROPERTY", "LENGTH",   "PIXMAP",       "BITMAP",
                                          "DRAWABLE",         "COLORMAP",        "WINDOW",   "ATOM"};
    return !target.isEmpty() && !skipped.contains(target);
}

// Closing the connection also makes the server destroy the window created on it along with its
// properties, so nothing else has to be cleaned up on the early returns.
struct ConnectionDeleter {
    void operator()(xcb_connection_t *c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

// XCB hands out replies and events as malloc memory, which has to go back through free, not
// delete.
template <typename T>
struct Freed {
    void operator()(T *p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Freed<T>>;

xcb_atom_t intern(xcb_connection_t *c, const char *name)
{
    // The 0 lets the server create the atom when it is new, so XCB_ATOM_NONE comes back only when
    // the request failed.
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The whole of `property` of `window`, deleted once read (for an incremental transfer, the
// owner's cue to send the next part); nothing where the server has no such property.
std::optional<QByteArray> takeProperty(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property, xcb_atom_t *type)
{
    constexpr std::uint32_t kWordsPerRead = 4u << 20;  // 16 MiB at a time
    QByteArray data;
    std::uint32_t offset = 0;
    for (;;) {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, offset, kWordsPerRead), nullptr));
        if (!reply)
            return std::nullopt;
        if (type)
            *type = reply->type;
        const int length = xcb_get_property_value_length(reply.get());
        data.append(static_cast<const char *>(xcb_get_property_value(reply.get())), length);
        if (reply->bytes_after == 0 || length <= 0)
            break;
        // The offset counts 32-bit words, not bytes: a full read of 16777216 bytes moves it by
        // 4194304.
        offset += std::uint32_t(length) / 4;
    }
    xcb_delete_property(c, window, property);
    // The callers go on to wait for events, and a deletion left in the output buffer would keep
    // the owner waiting for its cue.
    xcb_flush(c);
    return data;
}

// One target on its way here.
struct TargetRead {
    QByteArray name;
    xcb_atom_t target = XCB_ATOM_NONE;
    // Each target gets its own property, so a property event alone tells which transfer a part
    // belongs to.
    xcb_atom_t property = XCB_ATOM_NONE;
    QByteArray data;
    bool incremental = false;  // sent in parts: begun, not yet ended
    bool ended = false;
};

// One attempt at reading the selection. The two timers are held by reference, so they must outlive
// the object and time used by one attempt is gone for the next.
class OneRead {
public:
    OneRead(const QByteArray &selection, const XcbSelectionReader::Limits &limits, const QDeadlineTimer &silent,
            const QDeadlineTimer &limit)
        : m_selectionName(selection), m_limits(limits), m_silent(silent), m_limit(limit)
    {
    }

    // False where the selection changed hands while it was read.
    bool run(XcbSelectionReader::Contents &out)
    {
        m_c.reset(xcb_connect(nullptr, nullptr));
        if (xcb_connection_has_error(m_c.get()))
            return true;  // no server: nothing to read, as for Qt
        xcb_connection_t *c = m_c.get();
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        m_window = xcb_generate_id(c);
        // Without property events neither the timestamp nor the parts of an incremental transfer
        // would be noticed.
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_EVENT_MASK, &events);
        m_selection = intern(c, m_selectionName.constData());
        m_incr = intern(c, "INCR");
        const xcb_atom_t targetsAtom = intern(c, "TARGETS");
        const xcb_atom_t listProperty = intern(c, "SORVIN_SELECTION_TARGETS");
        const xcb_window_t owner = ownerNow();
        // With no owner there is nothing to retry, so this returns true with the contents empty
        // and the owner 0.
        if (!owner || !m_selection || !listProperty)
            return true;

        // A request stamped with the server's time, not CurrentTime: owners may refuse a request
        // older than their claim, and CurrentTime says nothing.
        xcb_change_property(c, XCB_PROP_MODE_APPEND, m_window, listProperty, XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(c);
        // Appending zero bytes leaves the property's value as it is but still raises a
        // PropertyNotify, whose time is the one wanted here.
        const std::optional<xcb_timestamp_t> now = serverTime(listProperty);
        if (!now)
            return true;
        xcb_convert_selection(c, m_window, m_selection, targetsAtom, listProperty, *now);
        xcb_flush(c);
        const std::optional<QByteArray> list = targetList(targetsAtom, listProperty);
        if (!list) {
            out.owner = owner;
            return ownerNow() == owner;  // never listed: nothing to be read
        }
        out.owner = owner;
        askForEach(*list, *now);
        out.cut = collect();
        // m_reads follows the owner's list, so the result does too, whatever order the answers
        // came in. Targets still unfinished are dropped, never passed on in part.
        for (const TargetRead &read : m_reads) {
            if (read.ended)
                out.targets.emplace_back(read.name, read.data);
        }
        return ownerNow() == owner;
    }

private:
    xcb_window_t ownerNow()
    {
        Reply<xcb_get_selection_owner_reply_t> reply(
            xcb_get_selection_owner_reply(m_c.get(), xcb_get_selection_owner(m_c.get(), m_selection), nullptr));
        return reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
    }

    // A single incremental transfer under way switches the wait to the long limit; otherwise the
    // short one applies. The result is a reference because collect compares its address to learn
    // which timer ran out.
    const QDeadlineTimer &deadline() const
    {
        for (const TargetRead &read : m_reads) {
            if (read.incremental && !read.ended)
                return m_limit;
        }
        return m_silent;
    }

    // The next event, or nothing once `deadline` has passed (or the connection broke).
    Reply<xcb_generic_event_t> next(const QDeadlineTimer &until)
    {
        for (;;) {
            // Queued events are taken before the deadline is checked and before sleeping. XCB may
            // have read them off the socket while waiting for a reply, and poll would not report
            // those.
            if (xcb_generic_event_t *event = xcb_poll_for_event(m_c.get()))
                return Reply<xcb_generic_event_t>(event);
            if (xcb_connection_has_error(m_c.get()) || until.hasExpired())
                return nullptr;
            pollfd p{xcb_get_file_descriptor(m_c.get()), POLLIN, 0};
            // Sleeps last at most a second, after which the loop looks at the connection and the
            // deadline again.
            poll(&p, 1, int(std::min<qint64>(until.remainingTime(), 1000)));
        }
    }

    std::optional<xcb_timestamp_t> serverTime(xcb_atom_t property)
    {
        while (auto event = next(m_silent)) {
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                continue;
            const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event.get());
            if (notify->window == m_window && notify->atom == property)
                return notify->time;
        }
        return std::nullopt;
    }

    std::optional<QByteArray> targetList(xcb_atom_t targetsAtom, xcb_atom_t property)
    {
        while (auto event = next(m_silent)) {
            // The top bit marks events sent by another client, as a selection owner's answer is;
            // without the mask the comparison would fail.
            if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                continue;
            const auto *notify = reinterpret_cast<const xcb_selection_notify_event_t *>(event.get());
            if (notify->requestor != m_window || notify->target != targetsAtom)
                continue;
            if (notify->property == XCB_ATOM_NONE)
                return std::nullopt;
            return takeProperty(m_c.get(), m_window, property, nullptr);
        }
        return std::nullopt;
    }

    void askForEach(const QByteArray &list, xcb_timestamp_t time)
    {
        xcb_connection_t *c = m_c.get();
        const auto *atoms = reinterpret_cast<const xcb_atom_t *>(list.constData());
        // The list is an array of 32-bit atoms, so 40 bytes hold 10 targets.
        const std::size_t count = std::size_t(list.size()) / sizeof(xcb_atom_t);
        std::vector<xcb_get_atom_name_cookie_t> names;
        names.reserve(count);
        // All requests go out before the first reply is awaited, so a long list costs about one
        // round trip instead of one per atom.
        for (std::size_t i = 0; i < count; ++i)
            names.push_back(xcb_get_atom_name(c, atoms[i]));
        QSet<xcb_atom_t> seen;
        for (std::size_t i = 0; i < count; ++i) {
            Reply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(c, names[i], nullptr));
            // Owners may list a target twice. Keeping the first only matters to collect, which
            // matches answers by target and would leave the second one open.
            if (!name || seen.contains(atoms[i]))
                continue;
            seen.insert(atoms[i]);
            const QByteArray target(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
            if (isKeepable(target))
                m_reads.push_back(TargetRead{target, atoms[i], XCB_ATOM_NONE, {}, false, false});
        }
        std::vector<xcb_intern_atom_cookie_t> properties;
        for (std::size_t i = 0; i < m_reads.size(); ++i) {
            // Numbering by position lets later reads reuse the same atoms, which the server keeps
            // until it resets, instead of adding new ones for each target name.
            const std::string name = "SORVIN_SELECTION_" + std::to_string(i);
            properties.push_back(xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.c_str()));
        }
        for (std::size_t i = 0; i < m_reads.size(); ++i) {
            Reply<xcb_intern_atom_reply_t> property(xcb_intern_atom_reply(c, properties[i], nullptr));
            m_reads[i].property = property ? property->atom : xcb_atom_t(XCB_ATOM_NONE);
            if (m_reads[i].property)
                xcb_convert_selection(c, m_window, m_selection, m_reads[i].target, m_reads[i].property, time);
        }
        // A target without a property was never requested, and leaving it in would make collect
        // wait for an answer until the deadline.
        m_reads.erase(std::remove_if(m_reads.begin(), m_reads.end(), [](const TargetRead &r) { return !r.property; }),
                      m_reads.end());
        xcb_flush(c);
    }

    TargetRead *readOf(xcb_atom_t property)
    {
        for (TargetRead &read : m_reads) {
            if (read.property == property && !read.ended)
                return &read;
        }
        return nullptr;
    }

    // Takes the answers in until every target has ended or the time is up; true when what was
    // read is not all there is.
    bool collect()
    {
        // Counts the bytes of all targets together, since the byte limit applies to the sum.
        qsizetype total = 0;
        const auto open = [this] {
            return std::any_of(m_reads.begin(), m_reads.end(), [](const TargetRead &r) { return !r.ended; });
        };
        while (open()) {
            const QDeadlineTimer &until = deadline();
            auto event = next(until);
            if (!event) {
                // An incremental transfer under way is cut; a target never answered is left out.
                return &until == &m_limit;
            }
            const std::uint8_t type = event->response_type & 0x7f;
            TargetRead *read = nullptr;
            if (type == XCB_SELECTION_NOTIFY) {
                const auto *notify = reinterpret_cast<const xcb_selection_notify_event_t *>(event.get());
                if (notify->requestor != m_window || notify->selection != m_selection)
                    continue;
                // The answer is matched by target, not by property, because a refusal carries no
                // property. Reads already under way incrementally are passed over.
                for (TargetRead &r : m_reads) {
                    if (r.target == notify->target && !r.ended && !r.incremental)
                        read = &r;
                }
                if (!read)
                    continue;
                if (notify->property == XCB_ATOM_NONE) {
                    read->ended = true;  // refused: no such conversion
                    read->data.clear();
                    continue;
                }
                xcb_atom_t kind = XCB_ATOM_NONE;
                std::optional<QByteArray> data = takeProperty(m_c.get(), m_window, read->property, &kind);
                // With type INCR the property holds only a size hint, so its data is dropped and
                // the contents follow as property changes.
                if (data && kind == m_incr) {
                    read->incremental = true;  // deleting the property asked for the first part
                    continue;
                }
                read->ended = true;
                read->data = data.value_or(QByteArray());
                total += read->data.size();
            } else if (type == XCB_PROPERTY_NOTIFY) {
                const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event.get());
                // The deletions made by takeProperty raise events on this window as well; only a
                // new value means that the owner has written something.
                if (notify->window != m_window || notify->state != XCB_PROPERTY_NEW_VALUE)
                    continue;
                read = readOf(notify->atom);
                // An owner's first write also raises this event before its SelectionNotify. The
                // read is not incremental yet then, so the property is left for the branch above.
                if (!read || !read->incremental)
                    continue;
                std::optional<QByteArray> part = takeProperty(m_c.get(), m_window, read->property, nullptr);
                if (!part)
                    continue;
                if (part->isEmpty()) {
                    read->ended = true;  // the empty part ends it
                    // Clearing this lets deadline fall back to the short limit when no other
                    // incremental transfer is open.
                    read->incremental = false;
                    continue;
                }
                read->data.append(*part);
                total += part->size();
            }
            // The check follows the append, so the sum can pass the limit by one piece: with a
            // limit of 100, pieces of 60 and 50 stop at 110. Targets that have ended by then are
            // still returned.
            if (total > m_limits.byteLimit)
                return true;
        }
        return false;
    }

    QByteArray m_selectionName;
    XcbSelectionReader::Limits m_limits;
    const QDeadlineTimer &m_silent;
    const QDeadlineTimer &m_limit;
    Connection m_c;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    xcb_atom_t m_selection = XCB_ATOM_NONE;
    xcb_atom_t m_incr = XCB_ATOM_NONE;
    std::vector<TargetRead> m_reads;
};

}  // namespace

XcbSelectionReader::Contents XcbSelectionReader::read(const QByteArray &selection, const Limits &limits)
{
    // Both timers start here, once for all attempts. The overall limit is never below the silent
    // one: silentMs 1000 with limitMs 500 gives 1000 for both.
    const QDeadlineTimer silent(limits.silentMs), limit(std::max(limits.limitMs, limits.silentMs));
    // A selection that changed hands meanwhile is read again, within the same bound; one that
    // keeps changing is left as it is.
    for (int attempt = 0; attempt < 3; ++attempt) {
        Contents contents;
        if (OneRead(selection, limits, silent, limit).run(contents))
            return contents;
    }
    // After three changes of owner the result has no targets and owner 0, with cut set so that it
    // differs from an empty selection.
    return Contents{{}, true};
}

}  // namespace sorvin
