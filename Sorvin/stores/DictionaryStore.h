#pragma once

#include "platform/Published.h"
#include "stores/DictionaryEntry.h"
#include "stores/LearnedPair.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace sorvin {

class ModelContext;

// The personal dictionary: words, replacement pairs and the tombstones of removed pairs. Keeps
// no rows of its own: every operation reads afresh from the context, saves at once and then
// announces the change through objectWillChange. Main thread only.
class DictionaryStore : public ObservableObject {
public:
    explicit DictionaryStore(ModelContext &context) : m_context(context) {}
    DictionaryStore(const DictionaryStore &) = delete;
    DictionaryStore &operator=(const DictionaryStore &) = delete;

    ModelContext &context() const { return m_context; }

    // Every entry, in the locale's file-list order of their texts.
    std::vector<std::shared_ptr<DictionaryEntry>> entries() const;
    QStringList entryTexts() const;
    // (heard, text) of every entry with a heard form, in entry order.
    std::vector<LearnedPair> replacementPairs() const;

    // Adds a plain word; false when it is empty or an entry has exactly this text.
    bool add(const QString &text, DictionaryEntry::Source source);
    // Learns a replacement pair; true only when the dictionary changed.
    bool learn(const QString &heard, const QString &text, DictionaryEntry::Source source);
    // Removes the pair (arguments as given, not trimmed) and makes sure it is tombstoned.
    void forget(const QString &heard, const QString &text);

    // What learn() changes on a word that has no heard form yet, so that it can be taken back.
    struct WordBeforeLearning {
        bool isAutoLearned = false;
        std::optional<QString> sourceRaw;
    };
    // The word `text` (trimmed) without a heard form, as a learn() would find it; nothing when a
    // learn() would add an entry of its own.
    std::optional<WordBeforeLearning> wordWithoutHeardForm(const QString &text) const;
    // Takes a learn(heard, text) back: a word that had no heard form before keeps its entry as it
    // was (`word`); otherwise as forget(). The pair is tombstoned either way.
    void unlearn(const QString &heard, const QString &text, const std::optional<WordBeforeLearning> &word);
    // Deletes one entry, leaving a tombstone for a pair or a mined word.
    void remove(const std::shared_ptr<DictionaryEntry> &entry);

    bool isTombstoned(const QString &heard, const QString &text) const;
    bool isTextTombstoned(const QString &text) const;
    bool isHeardTombstoned(const QString &heard) const;

private:
    void saveAndAnnounce();
    void insertEntry(const QString &text, const std::optional<QString> &heard, DictionaryEntry::Source source);

    ModelContext &m_context;
};

}  // namespace sorvin
