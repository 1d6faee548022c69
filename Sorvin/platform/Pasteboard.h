#pragma once

// The general pasteboard (on X11 the CLIPBOARD selection). Main thread only.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace sorvin {

// One pasteboard item: its types (MIME types) with their data, in the owner's order.
using PasteboardItem = std::vector<std::pair<QString, QByteArray>>;

class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Counts every change of contents exactly once: each write of ours and each new owner.
    virtual std::int64_t changeCount() const = 0;

    // The current items with every type whose data could be read.
    virtual std::vector<PasteboardItem> items() = 0;

    // Empties the pasteboard; returns the new change count.
    virtual std::int64_t clearContents() = 0;

    // Puts `items` on the pasteboard (after `clearContents`); false when it could not.
    virtual bool writeItems(const std::vector<PasteboardItem> &items) = 0;
};

}  // namespace sorvin
