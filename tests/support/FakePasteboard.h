#pragma once

#include "platform/Pasteboard.h"

#include <functional>

namespace sorvin::test {

// A pasteboard in memory that counts changes like the real one.
class FakePasteboard final : public Pasteboard {
public:
    std::int64_t changeCount() const override { return m_changeCount; }
    std::vector<PasteboardItem> items() override { return m_items; }
    std::int64_t clearContents() override
    {
        m_items.clear();
        return ++m_changeCount;
    }
    bool writeItems(const std::vector<PasteboardItem> &items) override
    {
        if (failWrites)
            return false;
        m_items.insert(m_items.end(), items.begin(), items.end());
        ++m_changeCount;
        ++writes;
        return true;
    }

    // Another app writing (a new owner).
    void foreignWrite(std::vector<PasteboardItem> items)
    {
        m_items = std::move(items);
        ++m_changeCount;
    }
    void foreignText(const QString &text) { foreignWrite({{{QStringLiteral("text/plain"), text.toUtf8()}}}); }

    const std::vector<PasteboardItem> &contents() const { return m_items; }
    QString text() const
    {
        for (const auto &item : m_items)
            for (const auto &[type, data] : item)
                if (type == QLatin1String("text/plain"))
                    return QString::fromUtf8(data);
        return {};
    }

    bool failWrites = false;
    int writes = 0;

private:
    std::vector<PasteboardItem> m_items;
    std::int64_t m_changeCount = 0;
};

}  // namespace sorvin::test
