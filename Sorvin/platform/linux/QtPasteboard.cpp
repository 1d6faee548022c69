#include "platform/linux/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSet>

#include <xcb/xcb.h>

#include <cstdlib>

namespace sorvin {

namespace {

QClipboard *clipboard() { return QGuiApplication::clipboard(); }

// Formats that are not contents: Qt's own conversions (an image as a QImage) and the selection
// protocol's meta targets, which the owner answers itself.
bool isNotContents(const QString &format)
{
    static const QSet<QString> meta{QStringLiteral("TARGETS"), QStringLiteral("TIMESTAMP"), QStringLiteral("MULTIPLE"),
                                    QStringLiteral("SAVE_TARGETS"), QStringLiteral("DELETE"),
                                    QStringLiteral("INSERT_SELECTION"), QStringLiteral("INSERT_PROPERTY")};
    return format.startsWith(QLatin1String("application/x-qt-")) || meta.contains(format);
}

}  // namespace

QtPasteboard::QtPasteboard()
{
    xcb_connection_t *x = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(x)) {
        m_x = x;
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, 9, "CLIPBOARD"), nullptr);
        m_clipboardAtom = atom ? atom->atom : 0;
        free(atom);
    } else {
        xcb_disconnect(x);
    }
    if (auto *cb = clipboard()) {
        m_connection = QObject::connect(cb, &QClipboard::changed, [this](QClipboard::Mode mode) {
            // Our own writes were counted when made; Qt also reports them at once.
            if (mode == QClipboard::Clipboard && !m_writing) {
                ++m_changeCount;
                m_ownerAfterWrite = 0;
            }
        });
    }
}

QtPasteboard::~QtPasteboard()
{
    QObject::disconnect(m_connection);
    if (m_x)
        xcb_disconnect(m_x);
}

std::uint32_t QtPasteboard::selectionOwner() const
{
    if (!m_x || !m_clipboardAtom)
        return 0;
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(m_x, xcb_get_selection_owner(m_x, m_clipboardAtom), nullptr);
    const std::uint32_t owner = reply ? reply->owner : 0;
    free(reply);
    return owner;
}

std::int64_t QtPasteboard::changeCount() const
{
    // Our text is no longer the clipboard: somebody took it, whether or not Qt has said so yet.
    if (m_ownerAfterWrite && selectionOwner() != m_ownerAfterWrite) {
        ++m_changeCount;
        m_ownerAfterWrite = 0;
    }
    return m_changeCount;
}

std::vector<PasteboardItem> QtPasteboard::items()
{
    auto *cb = clipboard();
    const QMimeData *data = cb ? cb->mimeData(QClipboard::Clipboard) : nullptr;
    if (!data)
        return {};
    PasteboardItem item;
    QSet<QString> seen;
    for (const QString &format : data->formats()) {
        if (isNotContents(format) || seen.contains(format))
            continue;
        seen.insert(format);
        const QByteArray bytes = data->data(format);
        // A target the owner lists but cannot convert reads as empty: left out. Marker types are
        // empty by design, so an offered marker is kept.
        if (bytes.isEmpty() && !format.startsWith(QLatin1String("org.nspasteboard.")))
            continue;
        item.emplace_back(format, bytes);
    }
    if (item.empty())
        return {};
    return {std::move(item)};
}

std::int64_t QtPasteboard::clearContents()
{
    if (auto *cb = clipboard()) {
        m_writing = true;
        cb->clear(QClipboard::Clipboard);
        m_writing = false;
    }
    m_ownerAfterWrite = 0;
    return ++m_changeCount;
}

bool QtPasteboard::writeItems(const std::vector<PasteboardItem> &items)
{
    auto *cb = clipboard();
    if (!cb)
        return false;
    // The X11 clipboard holds one item: later items add only the types the first lacks.
    auto *data = new QMimeData;
    QSet<QString> seen;
    for (const PasteboardItem &item : items) {
        for (const auto &[type, bytes] : item) {
            if (seen.contains(type))
                continue;
            seen.insert(type);
            data->setData(type, bytes);
        }
    }
    m_writing = true;
    cb->setMimeData(data, QClipboard::Clipboard);
    m_writing = false;
    ++m_changeCount;
    m_ownerAfterWrite = selectionOwner();
    return true;
}

}  // namespace sorvin
