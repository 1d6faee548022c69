#pragma once

#include "platform/Pasteboard.h"

#include <QMetaObject>

#include <cstdint>

struct xcb_connection_t;

namespace sorvin {

// The X11 CLIPBOARD through QClipboard. The change count is ours: every write of ours counts once
// when it is made, and every new owner once when Qt reports it. Reading the count also asks the
// X server who owns the selection, so a copy made by another client is seen even before Qt has
// processed its event (it may then count twice, never less than once: a restore must never
// overwrite it). Main thread only; needs a QGuiApplication on X11.
class QtPasteboard final : public Pasteboard {
public:
    QtPasteboard();
    ~QtPasteboard() override;
    QtPasteboard(const QtPasteboard &) = delete;
    QtPasteboard &operator=(const QtPasteboard &) = delete;

    std::int64_t changeCount() const override;
    std::vector<PasteboardItem> items() override;
    std::int64_t clearContents() override;
    bool writeItems(const std::vector<PasteboardItem> &items) override;

private:
    std::uint32_t selectionOwner() const;  // 0 when unknown or none

    mutable std::int64_t m_changeCount = 0;
    mutable std::uint32_t m_ownerAfterWrite = 0;  // the owner our last write made; 0: not watching
    bool m_writing = false;
    QMetaObject::Connection m_connection;
    xcb_connection_t *m_x = nullptr;
    std::uint32_t m_clipboardAtom = 0;
};

}  // namespace sorvin
