#pragma once

#include "platform/MainQueue.h"
#include "platform/Pasteboard.h"

#include <functional>
#include <optional>
#include <utility>
#include <memory>

namespace sorvin::test {

// A pasteboard in memory that counts changes like the real one.
class FakePasteboard final : public Pasteboard {
public:
    std::int64_t changeCount() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return m_changeCount;
    }
    std::vector<PasteboardItem> items() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return m_items;
    }
    std::int64_t clearContents() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        m_reader.reset();
        m_read = nullptr;
        m_items.clear();
        return ++m_changeCount;
    }
    bool writeItems(const std::vector<PasteboardItem> &items) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        m_reader.reset();
        m_read = nullptr;
        if (failWrites)
            return false;
        m_items = items;
        ++m_changeCount;
        ++writes;
        return true;
    }
    DeliveryStatus writeItemsFor(const std::vector<PasteboardItem> &items, ProcessId reader,
                                 std::function<void()> read) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        if (!writeItems(items))
            return DeliveryFailure::of(DeliveryFailure::Kind::refused, QStringLiteral("the test refuses the write"));
        m_reader = reader;
        m_chordOut = false;
        if (knowsReaders)
            m_read = std::move(read);
        if (onWriteFor)
            onWriteFor();
        return DeliveryStatus::done();
    }
    bool watchesReader() const override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return knowsReaders && m_reader.has_value();
    }
    void pasteChordSent() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        m_chordOut = true;
    }
    Pasteboard *primarySelection() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return primary.get();
    }
    Task<SavedItems> saveItems() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        co_return SavedItems{m_items, cutSaves};
    }

    // A process reads the text: the one it was written for is told, once the chord is out.
    void readBy(ProcessId pid)
    {
        if (m_reader && *m_reader == pid && m_read && m_chordOut)
            std::exchange(m_read, nullptr)();
    }
    // The app it was written for reads it, whoever that is.
    void readByReader()
    {
        if (m_reader)
            readBy(*m_reader);
    }
    std::optional<ProcessId> reader() const { return m_reader; }

    // Another app writing (a new owner).
    void foreignWrite(std::vector<PasteboardItem> items)
    {
        m_items = std::move(items);
        ++m_changeCount;
        m_reader.reset();
        m_read = nullptr;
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
    bool knowsReaders = true;  // false: a backend that cannot tell who reads
    bool cutSaves = false;     // the contents cannot be read whole in time
    int writes = 0;
    std::function<void()> onWriteFor;  // right after each write for a reader, before the chord
    std::unique_ptr<FakePasteboard> primary;  // set for a desktop with a second selection

private:
    std::vector<PasteboardItem> m_items;
    std::int64_t m_changeCount = 0;
    std::optional<ProcessId> m_reader;
    std::function<void()> m_read;
    bool m_chordOut = false;
};

}  // namespace sorvin::test
