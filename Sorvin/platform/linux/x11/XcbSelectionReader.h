#pragma once

#include <QByteArray>

#include <cstdint>
#include <utility>
#include <vector>

namespace sorvin {

// Reads another client's X11 selection over a connection of its own, so it may run on any
// thread: the list of targets first, then every target asked for at once (each into a property
// of its own, large ones incrementally), all within one bound. A hung owner costs the bound,
// not a wait per target.
class XcbSelectionReader {
public:
    struct Limits {
        // Where no target has begun to arrive: an owner that never answers, a hung app.
        int silentMs = 0;
        // In all, once something arrives.
        int limitMs = 0;
        qsizetype byteLimit = 0;
    };
    struct Contents {
        // Targets (atom names) with their data, in the owner's order; only those read whole.
        std::vector<std::pair<QByteArray, QByteArray>> targets;
        // A target was still arriving when the time was up, all together grew past the byte
        // limit, or the selection kept changing hands: the selection holds more than `targets`.
        bool cut = false;
        // The window that owned the selection throughout the read; 0 where none did.
        std::uint32_t owner = 0;
    };

    // `selection`: "CLIPBOARD" or "PRIMARY". The display is the one of $DISPLAY, as Qt's.
    static Contents read(const QByteArray &selection, const Limits &limits);
};

}  // namespace sorvin
