#pragma once

#include "dictation/ToneCategory.h"
#include "platform/Clock.h"
#include "platform/Published.h"
#include "platform/UserDefaults.h"
#include "stores/NGramIndex.h"
#include "stores/PhoneticNGram.h"

#include <memory>
#include <set>
#include <vector>

namespace sorvin {

class DictationRecord;
class ModelContext;

// The phonetic index of what the recogniser heard, on the shared store. Every operation reads
// afresh, saves at once, swallows store errors and announces a change through objectWillChange.
// Main thread only.
class PhoneticIndexStore : public ObservableObject {
public:
    static inline const QString kSeededKey = QStringLiteral("phoneticIndexSeeded");
    static constexpr int kBatchSize = 400;
    static constexpr double kSingleSightingExpirySeconds = 5'184'000;  // 60 days
    static constexpr int kRowCap = 20'000;

    PhoneticIndexStore(ModelContext &context, UserDefaults &defaults);
    ~PhoneticIndexStore();
    PhoneticIndexStore(const PhoneticIndexStore &) = delete;
    PhoneticIndexStore &operator=(const PhoneticIndexStore &) = delete;

    UserDefaults &defaults() const { return m_defaults; }
    ModelContext &context() const { return m_context; }

    // Upserts one row per key and language; returns the number of distinct keys recorded. Dates
    // may arrive in any order (the seeding from history feeds the newest first): the first and
    // last sightings keep the earliest and latest dates, and the example form and tone follow
    // the latest sighting only.
    int record(const std::vector<NGramIndex::Observation> &observations, PhoneticLanguage language, ToneCategory tone,
               Date seen);
    // The rows of the language with one of the keys, fetched 400 keys at a time.
    std::vector<std::shared_ptr<PhoneticNGram>> rows(const std::set<QString> &keys, PhoneticLanguage language) const;
    // Open rows of the language with at least `minimumCount` sightings: most sightings first,
    // then most recently heard.
    std::vector<std::shared_ptr<PhoneticNGram>> candidates(int minimumCount, PhoneticLanguage language) const;
    void resolveRow(const std::shared_ptr<PhoneticNGram> &row, PhoneticNGram::Resolution resolution);
    // Resolves the open and proposed rows of a key; added, dismissed and rejected rows stay.
    void resolveKey(const QString &key, PhoneticLanguage language, PhoneticNGram::Resolution resolution);
    // Drops single sightings older than 60 days, then the oldest rows that are not dismissed
    // while more than 20,000 remain.
    void prune(Date now);
    // Deletes the whole index and marks it seeded.
    void reset();
    // Saves and announces a change made to a row directly (the miner settles sub-phrases).
    void saveAndAnnounce();

    static bool newestRecordFirst(const DictationRecord &a, const DictationRecord &b);

private:
    ModelContext &m_context;
    UserDefaults &m_defaults;
};

}  // namespace sorvin
