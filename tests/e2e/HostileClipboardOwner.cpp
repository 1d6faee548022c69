// An X11 clipboard owner that misbehaves the way a hung or overloaded app does, for the tests of
// reading the user's clipboard. It takes CLIPBOARD, prints "ready", and runs until another
// client takes the clipboard.
//   sorvin_hostile_clipboard_owner hung        answers nothing, not even the list of targets
//   sorvin_hostile_clipboard_owner silent N    lists N targets and never sends one
//   sorvin_hostile_clipboard_owner slow        sends each answer 0.8 s after the request
//   sorvin_hostile_clipboard_owner trickle     sends its text incrementally, a byte every 50 ms
//   sorvin_hostile_clipboard_owner big BYTES   sends BYTES of text incrementally, 64 KiB a part
//   sorvin_hostile_clipboard_owner normal      answers at once (HostileClipboardOwner.h)

#include "e2e/HostileClipboardOwner.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>

namespace {

using namespace sorvin::test::hostile_owner;
using SteadyClock = std::chrono::steady_clock;

// Opened once in main and shared with the helpers above it, which must not run before that.
xcb_connection_t *c = nullptr;

// Creates the atom if the server lacks it. Each call waits for a round trip; a failed one gives
// XCB_ATOM_NONE.
xcb_atom_t intern(const std::string &name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.c_str()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Tells the requestor that its answer is ready in `property`, so the data must be written there
// first. XCB_ATOM_NONE as the property means the request is refused. The other fields echo the
// request so that the requestor can match them.
void notify(const xcb_selection_request_event_t &request, xcb_atom_t property)
{
    xcb_selection_notify_event_t answer{};
    answer.response_type = XCB_SELECTION_NOTIFY;
    answer.time = request.time;
    answer.requestor = request.requestor;
    answer.selection = request.selection;
    answer.target = request.target;
    answer.property = property;
    xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&answer));
}

// An incremental transfer under way: the next part goes once the requestor deleted the last.
struct Transfer {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::string data;
    // Bytes already sent, and so the start of the next part.
    std::size_t offset = 0;
    bool started = false;  // the requestor took the announcement in
    // Set once the empty part that closes the transfer has been written.
    bool done = false;
};

}  // namespace

// Exits with 2 for a bad command line, 1 when the X connection or taking the clipboard fails, and
// 0 once another client becomes the owner.
int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    // A selection needs a window as its owner. This one is never mapped, so nothing appears on the
    // screen.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    const xcb_atom_t clipboard = intern("CLIPBOARD");
    const xcb_atom_t targetsAtom = intern("TARGETS");
    const xcb_atom_t incr = intern("INCR");
    const xcb_atom_t utf8 = intern("UTF8_STRING");

    std::vector<std::pair<xcb_atom_t, std::string>> offered;
    if (mode == "normal") {
        for (const auto &[target, data] : normalContents())
            offered.emplace_back(intern(target), data);
    } else if (mode == "silent") {
        // With "silent 3" the list holds UTF8_STRING, x-silent-1 and x-silent-2; TARGETS itself is
        // added on top when answering. A count below 1 still leaves UTF8_STRING.
        const int count = argc > 2 ? std::atoi(argv[2]) : 40;
        offered.emplace_back(utf8, std::string());
        for (int i = 1; i < count; ++i)
            offered.emplace_back(intern("application/x-silent-" + std::to_string(i)), std::string());
    } else if (mode == "slow") {
        offered.emplace_back(utf8, slowText());
    } else if (mode == "trickle") {
        // 1,048,576 bytes at one per 50 ms would take over 14 hours, so a reader has to give up by
        // its own time limit.
        offered.emplace_back(utf8, std::string(1 << 20, 'x'));
    } else if (mode == "big") {
        offered.emplace_back(utf8, bigText(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20u << 20));
    } else if (mode != "hung") {
        // "hung" passes this check with nothing offered: it still takes the clipboard, then
        // ignores requests.
        return 2;
    }
    const bool incremental = mode == "trickle" || mode == "big";
    const std::size_t part = mode == "trickle" ? 1 : 64 * 1024;

    xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
    // Setting an owner has no reply of its own, so asking who owns the clipboard is what confirms
    // it.
    xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    const bool owns = owner && owner->owner == window;
    std::free(owner);
    if (!owns)
        return 1;
    std::puts("ready");
    // Output to a pipe is buffered, so without the flush a waiting test would not see the line.
    std::fflush(stdout);

    // Holds copies of the requests, because each event is freed at the end of its turn in the
    // loop.
    std::vector<std::pair<SteadyClock::time_point, xcb_selection_request_event_t>> due;  // slow answers
    // Keyed by window and property, which is all that a property event reports. A new request for
    // the same pair replaces the transfer under way.
    std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers;
    SteadyClock::time_point nextTrickle = SteadyClock::now();
    // Writes the next part, or an empty one when nothing is left, which is how an incremental
    // transfer signals its end. For 100,000 bytes in "big" mode the parts are 65,536, 34,464 and
    // 0.
    const auto sendPart = [&](std::pair<xcb_window_t, xcb_atom_t> key, Transfer &t) {
        const std::size_t n = std::min(part, t.data.size() - t.offset);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, key.first, key.second, t.type, 8, std::uint32_t(n), t.data.data() + t.offset);
        t.offset += n;
        t.done = n == 0;
    };
    const auto answer = [&](const xcb_selection_request_event_t &request) {
        // Old clients may leave the property unset; the convention is then to use the target's
        // name as the property.
        const xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
        if (request.target == targetsAtom) {
            std::vector<xcb_atom_t> atoms{targetsAtom};
            for (const auto &entry : offered)
                atoms.push_back(entry.first);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                                std::uint32_t(atoms.size()), atoms.data());
            notify(request, property);
            return;
        }
        for (const auto &[target, data] : offered) {
            if (target != request.target)
                continue;
            if (mode == "silent")
                return;  // never answered
            if (incremental) {
                const std::uint32_t size = std::uint32_t(data.size());
                const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
                // Deletions happen on the requestor's window, so its property events must be
                // selected before the notification goes out, or the first deletion could be
                // missed.
                xcb_change_window_attributes(c, request.requestor, XCB_CW_EVENT_MASK, &events);
                // The announcement carries the total size instead of data. The text itself starts
                // to flow when the requestor deletes this property.
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, incr, 32, 1, &size);
                transfers[{request.requestor, property}] = Transfer{target, data, 0, false, false};
            } else {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, target == utf8 ? utf8 : target, 8,
                                    std::uint32_t(data.size()), data.data());
            }
            notify(request, property);
            return;
        }
        // A target that was never offered gets a refusal, so the requestor need not wait for it.
        notify(request, XCB_ATOM_NONE);
    };

    for (;;) {
        // Requests queued in the previous round must leave before the loop sleeps.
        xcb_flush(c);
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        // The 20 ms limit keeps the timed work at the bottom of the loop going when no events
        // arrive.
        poll(&p, 1, 20);
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            // The top bit only marks events sent by another client, so it is masked off before
            // comparing types.
            const std::uint8_t type = event->response_type & 0x7f;
            if (type == XCB_SELECTION_CLEAR) {
                std::free(event);
                return 0;
            }
            if (type == XCB_SELECTION_REQUEST && mode != "hung") {
                const auto &request = *reinterpret_cast<const xcb_selection_request_event_t *>(event);
                // The list of targets is answered at once even in "slow" mode; only the data is
                // held back.
                if (mode == "slow" && request.target != targetsAtom)
                    due.emplace_back(SteadyClock::now() + std::chrono::milliseconds(slowMs), request);
                else
                    answer(request);
            } else if (type == XCB_PROPERTY_NOTIFY) {
                const auto &change = *reinterpret_cast<const xcb_property_notify_event_t *>(event);
                const auto found = transfers.find({change.window, change.atom});
                // Writing a part raises a property event too, so only deletions count. The first
                // one takes away the announcement, later ones the parts.
                if (change.state == XCB_PROPERTY_DELETE && found != transfers.end()) {
                    found->second.started = true;
                    // In "trickle" mode a deletion only marks the transfer as started; the clock
                    // below paces the bytes.
                    if (mode != "trickle")
                        sendPart(found->first, found->second);
                    if (found->second.done)
                        transfers.erase(found);
                }
            }
            std::free(event);
        }
        if (xcb_connection_has_error(c))
            return 1;
        const auto now = SteadyClock::now();
        // Erasing invalidates the iterator, so the loop carries on from the one that erase
        // returns.
        for (auto it = due.begin(); it != due.end();) {
            if (it->first <= now) {
                answer(it->second);
                it = due.erase(it);
            } else {
                ++it;
            }
        }
        if (mode == "trickle" && now >= nextTrickle) {
            // Counted from now rather than from the previous deadline, so a late round does not
            // cause a burst of bytes to catch up.
            nextTrickle = now + std::chrono::milliseconds(50);
            for (auto &[key, transfer] : transfers) {
                if (transfer.started && transfer.offset < transfer.data.size())
                    sendPart(key, transfer);
            }
        }
    }
}
