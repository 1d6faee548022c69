#pragma once

#include "platform/Pasteboard.h"

#include <QMetaObject>

namespace sorvin {

// The X11 CLIPBOARD through QClipboard. The change count is ours: every write of ours counts once
// when it is made, and every new owner (another client taking or clearing the selection) once
// when Qt reports it. Main thread only; needs a QGuiApplication.
class QtPasteboard final : public Pasteboard {
public:
    QtPasteboard();
    ~QtPasteboard() override;

    std::int64_t changeCount() const override { return m_changeCount; }
    std::vector<PasteboardItem> items() override;
    std::int64_t clearContents() override;
    bool writeItems(const std::vector<PasteboardItem> &items) override;

private:
    std::int64_t m_changeCount = 0;
    bool m_writing = false;
    QMetaObject::Connection m_connection;
};

}  // namespace sorvin
