#include "stores/DictionaryStore.h"

#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "stores/LearnedPairTombstone.h"
#include "stores/ModelContext.h"
#include "stores/UnicodeText.h"

#include <algorithm>

namespace sorvin {
namespace {

std::vector<std::shared_ptr<LearnedPairTombstone>> allTombstones(ModelContext &context)
{
    return rowsOrNone(context.fetch<LearnedPairTombstone>());
}

}  // namespace

std::vector<std::shared_ptr<DictionaryEntry>> DictionaryStore::entries() const
{
    SORVIN_MAIN_THREAD_ONLY();
    FetchDescriptor descriptor;
    descriptor.sortBy.push_back(SortDescriptor::localizedStandard(QStringLiteral("text")));
    return rowsOrNone(m_context.fetch<DictionaryEntry>(descriptor));
}

QStringList DictionaryStore::entryTexts() const
{
    QStringList texts;
    for (const auto &entry : entries())
        texts.push_back(entry->text());
    return texts;
}

std::vector<LearnedPair> DictionaryStore::replacementPairs() const
{
    std::vector<LearnedPair> pairs;
    for (const auto &entry : entries()) {
        if (const auto heard = entry->heard())
            pairs.push_back({*heard, entry->text()});
    }
    return pairs;
}

void DictionaryStore::saveAndAnnounce()
{
    (void)m_context.save();  // a failed save stays pending for the next one
    objectWillChange.notify();
}

// A pair is always learned; a plain word never is.
void DictionaryStore::insertEntry(const QString &text, const std::optional<QString> &heard, DictionaryEntry::Source source)
{
    auto entry = std::make_shared<DictionaryEntry>();
    entry->setText(text);
    entry->setAdded(Clock::current().wallNow());
    entry->setHeard(heard);
    entry->setIsAutoLearned(heard.has_value());
    entry->setSource(source);
    m_context.insert(entry);
    saveAndAnnounce();
}

bool DictionaryStore::add(const QString &text, DictionaryEntry::Source source)
{
    SORVIN_MAIN_THREAD_ONLY();
    const QString word = unicode::trimmed(text);
    if (word.isEmpty())
        return false;
    const QStringList existing = entryTexts();
    if (std::any_of(existing.begin(), existing.end(), [&](const QString &t) { return unicode::equalsExactly(t, word); }))
        return false;
    insertEntry(word, std::nullopt, source);
    return true;
}

bool DictionaryStore::learn(const QString &heard, const QString &text, DictionaryEntry::Source source)
{
    SORVIN_MAIN_THREAD_ONLY();
    const QString h = unicode::trimmed(heard);
    const QString t = unicode::trimmed(text);
    if (h.isEmpty() || t.isEmpty() || unicode::equalsExactly(h, t))
        return false;
    if (isTombstoned(h, t))
        return false;
    const auto all = entries();
    for (const auto &entry : all) {
        const auto existing = entry->heard();
        if (existing && unicode::equalsCaseInsensitive(*existing, h))
            return false;
    }
    for (const auto &entry : all) {
        if (!entry->heard() && unicode::equalsExactly(entry->text(), t)) {
            entry->setHeard(h);
            entry->setIsAutoLearned(true);
            entry->setSource(source);
            saveAndAnnounce();
            return true;
        }
    }
    insertEntry(t, h, source);
    return true;
}

void DictionaryStore::forget(const QString &heard, const QString &text)
{
    SORVIN_MAIN_THREAD_ONLY();
    for (const auto &entry : entries()) {
        const auto h = entry->heard();
        if (h && unicode::equalsCaseInsensitive(*h, heard) && unicode::equalsExactly(entry->text(), text)) {
            remove(entry);
            return;
        }
    }
    if (isTombstoned(heard, text))
        return;
    m_context.insert(LearnedPairTombstone::make(heard, text, Clock::current().wallNow()));
    (void)m_context.save();
}

std::optional<DictionaryStore::WordBeforeLearning> DictionaryStore::wordWithoutHeardForm(const QString &text) const
{
    const QString t = unicode::trimmed(text);
    for (const auto &entry : entries()) {
        if (!entry->heard() && unicode::equalsExactly(entry->text(), t))
            return WordBeforeLearning{entry->isAutoLearned(), entry->sourceRaw()};
    }
    return std::nullopt;
}

void DictionaryStore::unlearn(const QString &heard, const QString &text, const std::optional<WordBeforeLearning> &word)
{
    SORVIN_MAIN_THREAD_ONLY();
    if (word) {
        const QString h0 = unicode::trimmed(heard);
        const QString t0 = unicode::trimmed(text);
        for (const auto &entry : entries()) {
            const auto h = entry->heard();
            if (h && unicode::equalsCaseInsensitive(*h, h0) && unicode::equalsExactly(entry->text(), t0)) {
                entry->setHeard(std::nullopt);
                entry->setIsAutoLearned(word->isAutoLearned);
                entry->setSourceRaw(word->sourceRaw);
                if (!isTombstoned(heard, text))
                    m_context.insert(LearnedPairTombstone::make(heard, text, Clock::current().wallNow()));
                saveAndAnnounce();
                return;
            }
        }
    }
    forget(heard, text);
}

void DictionaryStore::remove(const std::shared_ptr<DictionaryEntry> &entry)
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!entry || entry->isDeleted())
        return;
    const Date now = Clock::current().wallNow();
    if (const auto heard = entry->heard())
        m_context.insert(LearnedPairTombstone::make(*heard, entry->text(), now));
    else if (entry->source() == DictionaryEntry::Source::mined)
        m_context.insert(LearnedPairTombstone::make(QString(), entry->text(), now));
    m_context.remove(entry);
    saveAndAnnounce();
}

bool DictionaryStore::isTombstoned(const QString &heard, const QString &text) const
{
    const auto tombstones = allTombstones(m_context);
    return std::any_of(tombstones.begin(), tombstones.end(), [&](const auto &t) {
        return unicode::equalsCaseInsensitive(t->heard(), heard) && unicode::equalsCaseInsensitive(t->text(), text);
    });
}

bool DictionaryStore::isTextTombstoned(const QString &text) const
{
    const auto tombstones = allTombstones(m_context);
    return std::any_of(tombstones.begin(), tombstones.end(),
                       [&](const auto &t) { return unicode::equalsCaseInsensitive(t->text(), text); });
}

bool DictionaryStore::isHeardTombstoned(const QString &heard) const
{
    const auto tombstones = allTombstones(m_context);
    return std::any_of(tombstones.begin(), tombstones.end(), [&](const auto &t) {
        return !t->heard().isEmpty() && unicode::equalsCaseInsensitive(t->heard(), heard);
    });
}

}  // namespace sorvin
