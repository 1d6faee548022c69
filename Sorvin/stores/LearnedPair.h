#pragma once

#include <QHash>
#include <QString>

#include <functional>

namespace sorvin {

// One correction: the words as heard (pasted or recognised) and as the user wrote them.
// Equality and hashing compare both fields exactly.
struct LearnedPair {
    QString heard;
    QString text;

    bool operator==(const LearnedPair &) const = default;
};

inline size_t qHash(const LearnedPair &pair, size_t seed = 0) { return qHashMulti(seed, pair.heard, pair.text); }

}  // namespace sorvin

template <>
struct std::hash<sorvin::LearnedPair> {
    size_t operator()(const sorvin::LearnedPair &pair) const noexcept { return sorvin::qHash(pair); }
};
