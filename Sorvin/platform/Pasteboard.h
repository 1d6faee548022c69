#pragma once

// The general pasteboard (on X11 the CLIPBOARD selection). Main thread only.

#include "platform/DeliveryFailure.h"
#include "platform/Task.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace sorvin {

using ProcessId = std::int32_t;

// One pasteboard item: its types (MIME types) with their data, in the owner's order.
using PasteboardItem = std::vector<std::pair<QString, QByteArray>>;

// Several items as one, for a selection that holds one (X11, Wayland): later items add only the
// types the earlier ones lack.
inline PasteboardItem mergedItem(const std::vector<PasteboardItem> &items)
{
    PasteboardItem merged;
    for (const PasteboardItem &item : items) {
        for (const auto &entry : item) {
            const bool known = std::any_of(merged.begin(), merged.end(), [&](const auto &m) { return m.first == entry.first; });
            if (!known)
                merged.push_back(entry);
        }
    }
    return merged;
}

// What could be read of a pasteboard to keep it.
struct SavedItems {
    std::vector<PasteboardItem> items;
    // A type was still arriving when the time was up: the pasteboard holds more than `items`, and
    // writing over it would lose that.
    bool cut = false;
};

class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Counts every change of contents exactly once: each write of ours and each new owner. It
    // first takes in what the system has said by now (on Wayland a round trip to the
    // compositor), so reading it changes the pasteboard's state.
    virtual std::int64_t changeCount() = 0;

    // The current items with every type whose data could be read.
    virtual std::vector<PasteboardItem> items() = 0;
    // The current items, to be put back later. Where another client owns the contents, they are
    // read off the main thread, bounded in all: a type its owner never starts to send is left
    // out (nobody could paste it either), one still arriving at the end makes the result `cut`.
    virtual Task<SavedItems> saveItems() { co_return SavedItems{items(), false}; }

    // Empties the pasteboard; returns the new change count.
    virtual std::int64_t clearContents() = 0;

    // Puts `items` on the pasteboard in place of what it holds, in one change; false when it could
    // not.
    virtual bool writeItems(const std::vector<PasteboardItem> &items) = 0;

    // Like `writeItems`, for the process `reader` alone (our transient text, for the app it is
    // pasted into): until the next write, other clients (clipboard history tools) may list the
    // types and read the marker types but nothing else. `read` runs once, on the main thread,
    // when `reader` (or the compositor reading on its behalf) first reads a text type after
    // `pasteChordSent`. Where this pasteboard cannot tell who reads (no window of `reader` is
    // known), everyone may read and `read` never runs: see `watchesReader`. A failure says why
    // the text is not on the pasteboard.
    virtual DeliveryStatus writeItemsFor(const std::vector<PasteboardItem> &items, ProcessId reader,
                               std::function<void()> read) = 0;
    // Whether the last `writeItemsFor` can see its reader's reads.
    virtual bool watchesReader() const = 0;
    // The paste chord for the last `writeItemsFor` goes out now. Reads before it are never the
    // paste: a clipboard manager or history tool (mutter's own, klipper, a wl-paste) reads each
    // new selection as soon as it is set, and a read it made must not pass for the app's.
    virtual void pasteChordSent() = 0;

    // The second selection of X11 (PRIMARY), the one the xterm family pastes with Shift+Insert;
    // nothing where there is none.
    virtual Pasteboard *primarySelection() { return nullptr; }
};

}  // namespace sorvin
