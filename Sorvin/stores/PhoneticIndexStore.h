#pragma once

#include "pipeline/ToneCategory.h"
#include "platform/Clock.h"
#include "platform/Published.h"
#include "platform/UserDefaults.h"
#include "stores/NGramIndex.h"

#include <memory>
#include <vector>

namespace sorvin {

class ModelContext;

// The phonetic index of what the recogniser heard, on the shared store. Main thread only.
class PhoneticIndexStore : public ObservableObject {
public:
    static inline const QString kSeededKey = QStringLiteral("phoneticIndexSeeded");

    PhoneticIndexStore(ModelContext &context, UserDefaults &defaults);
    ~PhoneticIndexStore();
    PhoneticIndexStore(const PhoneticIndexStore &) = delete;
    PhoneticIndexStore &operator=(const PhoneticIndexStore &) = delete;

    UserDefaults &defaults() const;
    ModelContext &context() const;

    // Upserts one row per key and language; returns the number of distinct keys recorded.
    int record(const std::vector<NGramIndex::Observation> &observations, PhoneticLanguage language, ToneCategory tone,
               Date seen);
    // Deletes the whole index and marks it seeded.
    void reset();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace sorvin
