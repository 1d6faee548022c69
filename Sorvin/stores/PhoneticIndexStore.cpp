#include "stores/PhoneticIndexStore.h"

#include "platform/MainQueue.h"
#include "stores/DictationRecord.h"
#include "stores/ModelContext.h"

#include <map>

namespace sorvin {
namespace {

QString languageCode(PhoneticLanguage language) { return rawValue(language); }

}  // namespace

PhoneticIndexStore::PhoneticIndexStore(ModelContext &context, UserDefaults &defaults)
    : m_context(context), m_defaults(defaults)
{
}

PhoneticIndexStore::~PhoneticIndexStore() = default;

void PhoneticIndexStore::saveAndAnnounce()
{
    (void)m_context.save();  // a failed save stays pending for the next one
    objectWillChange.notify();
}

int PhoneticIndexStore::record(const std::vector<NGramIndex::Observation> &observations, PhoneticLanguage language,
                               ToneCategory tone, Date seen)
{
    SORVIN_MAIN_THREAD_ONLY();
    if (observations.empty())
        return 0;
    std::map<QString, const NGramIndex::Observation *> byKey;
    for (const auto &o : observations)
        byKey.emplace(o.key, &o);  // the first observation of a key wins
    const int distinct = int(byKey.size());

    std::set<QString> keys;
    for (const auto &[key, _] : byKey)
        keys.insert(key);
    const QString toneRaw = rawValue(tone);
    for (const auto &row : rows(keys, language)) {
        const auto it = byKey.find(row->key());
        if (it == byKey.end())
            continue;  // a second row of a key already updated stays as it is
        row->setCount(row->count() + 1);
        if (seen < row->firstSeen())
            row->setFirstSeen(seen);
        if (seen >= row->lastSeen()) {
            row->setLastSeen(seen);
            row->setExampleForm(it->second->surface);
            row->setTone(toneRaw);
        }
        byKey.erase(it);
    }
    for (const auto &[key, o] : byKey) {
        auto row = std::make_shared<PhoneticNGram>();
        row->setKey(key);
        row->setLanguage(languageCode(language));
        row->setExampleForm(o->surface);
        row->setWordCount(o->wordCount);
        row->setTone(toneRaw);
        row->setCount(1);
        row->setFirstSeen(seen);
        row->setLastSeen(seen);
        row->setResolvedRaw(std::nullopt);
        m_context.insert(row);
    }
    saveAndAnnounce();
    return distinct;
}

std::vector<std::shared_ptr<PhoneticNGram>> PhoneticIndexStore::rows(const std::set<QString> &keys,
                                                                     PhoneticLanguage language) const
{
    std::vector<std::shared_ptr<PhoneticNGram>> result;
    const QString code = languageCode(language);
    QStringList batch;
    auto fetchBatch = [&] {
        if (batch.isEmpty())
            return;
        const FetchDescriptor descriptor{
            Predicate::equal(QStringLiteral("language"), code) && Predicate::in(QStringLiteral("key"), batch), {}, {}};
        if (auto fetched = m_context.fetch<PhoneticNGram>(descriptor))
            result.insert(result.end(), fetched->begin(), fetched->end());
        batch.clear();
    };
    for (const QString &key : keys) {
        batch << key;
        if (batch.size() == kBatchSize)
            fetchBatch();
    }
    fetchBatch();
    return result;
}

std::vector<std::shared_ptr<PhoneticNGram>> PhoneticIndexStore::candidates(int minimumCount,
                                                                           PhoneticLanguage language) const
{
    const FetchDescriptor descriptor{
        Predicate::equal(QStringLiteral("language"), languageCode(language))
            && Predicate::greaterOrEqual(QStringLiteral("count"), std::int64_t(minimumCount))
            && Predicate::isNull(QStringLiteral("resolvedRaw")),
        {SortDescriptor::reverse(QStringLiteral("count")), SortDescriptor::reverse(QStringLiteral("lastSeen"))},
        {}};
    return m_context.fetch<PhoneticNGram>(descriptor).valueOr({});
}

void PhoneticIndexStore::resolveRow(const std::shared_ptr<PhoneticNGram> &row, PhoneticNGram::Resolution resolution)
{
    SORVIN_MAIN_THREAD_ONLY();
    row->setResolvedRaw(rawValue(resolution));
    saveAndAnnounce();
}

void PhoneticIndexStore::resolveKey(const QString &key, PhoneticLanguage language, PhoneticNGram::Resolution resolution)
{
    SORVIN_MAIN_THREAD_ONLY();
    for (const auto &row : rows({key}, language)) {
        const auto current = row->resolution();
        if (!current || *current == PhoneticNGram::Resolution::proposed)
            row->setResolvedRaw(rawValue(resolution));
    }
    saveAndAnnounce();
}

void PhoneticIndexStore::prune(Date now)
{
    SORVIN_MAIN_THREAD_ONLY();
    const Date cutoff = now - std::chrono::duration_cast<Date::duration>(seconds(kSingleSightingExpirySeconds));
    bool deleted = false;
    const FetchDescriptor stale{Predicate::lessOrEqual(QStringLiteral("count"), std::int64_t(1))
                                    && Predicate::less(QStringLiteral("lastSeen"), toStore(cutoff)),
                                {}, {}};
    if (auto rows = m_context.fetch<PhoneticNGram>(stale)) {
        for (const auto &row : rows.value()) {
            m_context.remove(row);
            deleted = true;
        }
    }
    if (const auto count = m_context.fetchCount<PhoneticNGram>(); count && count.value() > kRowCap) {
        const FetchDescriptor oldest{Predicate::isNull(QStringLiteral("resolvedRaw"))
                                         || Predicate::notEqual(QStringLiteral("resolvedRaw"), QStringLiteral("dismissed")),
                                     {SortDescriptor::forward(QStringLiteral("lastSeen"))},
                                     int(count.value() - kRowCap)};
        if (auto rows = m_context.fetch<PhoneticNGram>(oldest)) {
            for (const auto &row : rows.value()) {
                m_context.remove(row);
                deleted = true;
            }
        }
    }
    if (deleted)
        saveAndAnnounce();
}

void PhoneticIndexStore::reset()
{
    SORVIN_MAIN_THREAD_ONLY();
    (void)m_context.deleteAll<PhoneticNGram>();
    (void)m_context.save();
    m_defaults.set(kSeededKey, true);
    objectWillChange.notify();
}

bool PhoneticIndexStore::newestRecordFirst(const DictationRecord &a, const DictationRecord &b)
{
    return a.timestamp() > b.timestamp();
}

}  // namespace sorvin
