#pragma once

#include "platform/Pasteboard.h"
#include "platform/linux/wayland/WaylandConnection.h"

#include <QStringList>

#include <map>
#include <memory>
#include <optional>

struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

namespace sorvin {

// The Wayland clipboard through wlr data-control (wlroots compositors: sway, Hyprland): read,
// set and put back without a window or the keyboard focus. The change count is ours: each write
// of ours counts once, each selection somebody else sets once.
//
// Data-control does not say who reads: every text read after the paste chord counts as the
// reader's, and contents for one reader cannot be kept from others (a clipboard history tool
// reads what the marker types tell it to pass over). Reads before the chord (a history tool that
// reads every new selection at once, a wl-paste) are never taken for the paste. Main thread only.
class DataControlPasteboard final : public Pasteboard {
public:
    // Another client's selection is read type by type all at once. On the main thread (`items`)
    // in `kReadTimeoutMs` in all. Off it (`saveItems`) in `kSaveStartMs` where no type has begun
    // to arrive (an owner that never writes; a busy machine may take a while to schedule one that
    // does), else in `kSaveLimitMs`. What is still arriving then, or grows past `kSaveByteLimit`,
    // is not all there is.
    static constexpr int kReadTimeoutMs = 400;
    static constexpr int kSaveStartMs = 1500;
    static constexpr int kSaveLimitMs = 8000;
    static constexpr qsizetype kSaveByteLimit = qsizetype(1) << 30;
    struct TypeRead;

    // Nothing when the compositor offers no data-control or no seat.
    static std::unique_ptr<DataControlPasteboard> open(const QString &socket = {});
    ~DataControlPasteboard() override;

    std::int64_t changeCount() override;
    std::vector<PasteboardItem> items() override;
    Task<SavedItems> saveItems() override;
    std::int64_t clearContents() override;
    bool writeItems(const std::vector<PasteboardItem> &items) override;
    DeliveryStatus writeItemsFor(const std::vector<PasteboardItem> &items, ProcessId reader,
                                 std::function<void()> read) override;
    bool watchesReader() const override { return m_readWatched; }
    void pasteChordSent() override;

private:
    struct Offer {
        zwlr_data_control_offer_v1 *offer = nullptr;
        QStringList types;
    };
    struct Source;

    DataControlPasteboard() = default;
    void takeSelection(zwlr_data_control_offer_v1 *offer);
    // Our own contents, or none; nothing where another client owns the selection.
    std::optional<std::vector<PasteboardItem>> ownItems() const;
    // Asks the owner for each type of its selection, each through a pipe of its own.
    std::vector<TypeRead> askForEveryType();
    static std::vector<PasteboardItem> itemsOf(const std::vector<TypeRead> &reads);
    void sourceCancelled(Source *source);
    void sourceSend(Source *source, const char *type, int fd);

    std::unique_ptr<WaylandConnection> m_wayland;
    zwlr_data_control_manager_v1 *m_manager = nullptr;
    zwlr_data_control_device_v1 *m_device = nullptr;
    std::map<zwlr_data_control_offer_v1 *, QStringList> m_incoming;  // offers whose types are coming in
    std::optional<Offer> m_selection;                                 // another client's selection
    std::unique_ptr<Source> m_source;                                 // ours, while it is the selection
    bool m_awaitingOwnSelection = false;  // the compositor's echo of our set_selection is due
    bool m_writing = false;
    bool m_readWatched = false;
    std::int64_t m_changeCount = 0;
};

}  // namespace sorvin
