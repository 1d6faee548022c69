#pragma once

#include "platform/Pasteboard.h"
#include "platform/linux/x11/XcbSelectionReader.h"

#include <QClipboard>
#include <QMetaObject>
#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>

struct xcb_connection_t;

namespace sorvin {

// An X11 selection (CLIPBOARD, or PRIMARY for `primarySelection`) through QClipboard. The change
// count is ours: every write of ours counts once when it is made, and every new owner once when
// Qt reports it. Reading the count also asks the X server who owns the selection, so a copy made
// by another client is seen even before Qt has processed its event (it may then count twice,
// never less than once: a restore must never overwrite it).
//
// Contents written for one reader are guarded at the X level: a selection request from any other
// process (the server's X-Resource extension names the process behind the requestor's window;
// without it, every window of the reader's connections shares their resource-id base) is refused
// for every type but the list of types and the marker types, before Qt sees it.
//
// Another client's contents are read over a connection of this pasteboard's own, never through
// Qt's clipboard, which waits for each type in turn on the main thread: every type at once,
// within `kReadLimits` on the main thread (`items`) and `kSaveLimits` off it (`saveItems`), as
// data-control's reads are. Main thread only; needs a QGuiApplication on X11.
class QtPasteboard final : public Pasteboard {
public:
    explicit QtPasteboard(QClipboard::Mode mode = QClipboard::Clipboard);
    ~QtPasteboard() override;
    QtPasteboard(const QtPasteboard &) = delete;
    QtPasteboard &operator=(const QtPasteboard &) = delete;

    std::int64_t changeCount() override;
    std::vector<PasteboardItem> items() override;
    Task<SavedItems> saveItems() override;
    std::int64_t clearContents() override;
    bool writeItems(const std::vector<PasteboardItem> &items) override;
    DeliveryStatus writeItemsFor(const std::vector<PasteboardItem> &items, ProcessId reader, std::function<void()> read) override;
    bool watchesReader() const override { return m_reservation && m_reservation->watched; }
    void pasteChordSent() override;
    Pasteboard *primarySelection() override;

    // In a Wayland session: the compositor's process, which reads the selection for the Wayland
    // windows (KWin, mutter). Its reads are answered and count as the reader's, except those made
    // before the chord (it reads for a clipboard manager or history tool then, not for a
    // paste); each write waits, briefly, until it has asked for the types, so the Wayland side
    // knows the new contents before the chord; once it has, a text read of its own (mutter's
    // clipboard manager) is waited for a little longer.
    void setBridge(ProcessId compositor) { m_bridge = compositor; }
    static constexpr XcbSelectionReader::Limits kReadLimits{400, 400, qsizetype(1) << 30};
    static constexpr XcbSelectionReader::Limits kSaveLimits{1500, 8000, qsizetype(1) << 30};

    // Targets read off the X server as Qt's own clipboard names them, to be written back
    // through it: the text targets as one "text/plain" (from UTF8_STRING first, Latin-1 ones
    // converted), the rest by their names; types that are no contents and empty ones left out.
    static PasteboardItem itemOf(const XcbSelectionReader::Contents &contents);

    static constexpr int kBridgeWaitMs = 300;
    static constexpr int kBridgeSettleMs = 150;

private:
    class RequestGuard;
    class WatchedMimeData;
    struct Reservation {
        ProcessId reader = 0;
        std::set<std::uint32_t> readerBases;  // without X-Resource: the reader's connections
        std::map<std::uint32_t, bool> requestors;  // requestor window -> is the reader's
        bool watched = false;
        bool chordOut = false;       // reads from here on are the paste
        std::function<void()> read;  // until it has run
    };

    std::uint32_t selectionOwner() const;  // 0 when unknown or none
    // Qt's clipboard holds our own contents: read in-process, no X round trip to another client.
    bool holdsOwnContents() const;
    QByteArray selectionName() const { return m_mode == QClipboard::Selection ? "PRIMARY" : "CLIPBOARD"; }
    bool ownsSelection();                  // a window of this process owns it
    std::uint32_t atom(const char *name);
    QByteArray atomName(std::uint32_t atom);
    std::set<std::uint32_t> connectionBasesOf(ProcessId pid);
    // The process of the X client that made `window` (X-Resource); nothing where unknown.
    std::optional<ProcessId> processOf(std::uint32_t window);
    bool isReaders(std::uint32_t requestor);
    // A selection request of another client: true when it was answered here (refused).
    bool screenRequest(const void *event);
    // Answers `event` with `property` (XCB_NONE: refused).
    void notify(const void *event, std::uint32_t property);
    // A request for STRING or TEXT of our own contents: true when it was answered here.
    bool answerLegacyText(const void *event, const QByteArray &target);
    static constexpr qsizetype kLargestDirectAnswer = 64 * 1024;
    void readerRead();
    DeliveryStatus write(const std::vector<PasteboardItem> &items, ProcessId reader, std::function<void()> read);
    bool isBridge(ProcessId pid) const;
    void waitForBridge();
    void endReservation() const { m_reservation.reset(); }

    QClipboard::Mode m_mode;
    mutable std::int64_t m_changeCount = 0;
    mutable std::uint32_t m_ownerAfterWrite = 0;  // the owner our last write made; 0: not watching
    PasteboardItem m_offered;                     // what our last write offers
    mutable std::optional<Reservation> m_reservation;
    bool m_writing = false;
    bool m_inWrite = false;        // within writeItemsFor: no read is the paste yet
    ProcessId m_bridge = 0;
    bool m_bridgeAsked = false;    // the bridge has asked for the types of our write
    bool m_bridgeReadText = false; // ... and read its text
    bool m_selfReading = false;
    QMetaObject::Connection m_connection;
    xcb_connection_t *m_x = nullptr;
    std::uint32_t m_selectionAtom = 0;
    std::uint32_t m_idMask = 0;
    bool m_knowsClientPids = false;  // the server answers which process made a window
    std::map<std::string, std::uint32_t> m_atoms;
    std::map<std::uint32_t, QByteArray> m_atomNames;
    std::unique_ptr<RequestGuard> m_guard;
    std::unique_ptr<QtPasteboard> m_primary;
    QObject m_context;  // ends queued calls with the pasteboard
};

}  // namespace sorvin
