#include "platform/linux/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSet>

namespace sorvin {

namespace {

QClipboard *clipboard() { return QGuiApplication::clipboard(); }

// Formats Qt synthesises from others (an image as a QImage) rather than ones the owner offers.
bool isQtInternal(const QString &format)
{
    return format.startsWith(QLatin1String("application/x-qt-"));
}

}  // namespace

QtPasteboard::QtPasteboard()
{
    if (auto *cb = clipboard()) {
        m_connection = QObject::connect(cb, &QClipboard::changed, [this](QClipboard::Mode mode) {
            // Our own writes were counted when made; Qt also reports them at once.
            if (mode == QClipboard::Clipboard && !m_writing)
                ++m_changeCount;
        });
    }
}

QtPasteboard::~QtPasteboard() { QObject::disconnect(m_connection); }

std::vector<PasteboardItem> QtPasteboard::items()
{
    auto *cb = clipboard();
    const QMimeData *data = cb ? cb->mimeData(QClipboard::Clipboard) : nullptr;
    if (!data)
        return {};
    PasteboardItem item;
    QSet<QString> seen;
    for (const QString &format : data->formats()) {
        if (isQtInternal(format) || seen.contains(format))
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
    return true;
}

}  // namespace sorvin
