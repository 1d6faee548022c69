#pragma once

#include "stores/PhoneticLanguage.h"

#include <QString>

#include <QHash>

#include <vector>

namespace sorvin {

// The one- to three-word phrases of a dictation with their primary phonetic keys.
struct NGramIndex {
    struct Observation {
        QString key;      // primary phonetic key of the n-gram's spoken form
        QString surface;  // the n-gram's words, lower-cased
        int wordCount = 1;
        bool operator==(const Observation &) const = default;
    };

    static constexpr int kMaxObservations = 1500;

    // Pure, never fails; the first occurrence of a key wins.
    static std::vector<Observation> observations(const QString &text, PhoneticLanguage language);
    // Lower-cased, without leading and trailing characters other than letters, numbers, # and +.
    static QString normalizedToken(const QString &token);
};

inline size_t qHash(const NGramIndex::Observation &o, size_t seed = 0)
{
    return qHashMulti(seed, o.key, o.surface, o.wordCount);
}

}  // namespace sorvin
