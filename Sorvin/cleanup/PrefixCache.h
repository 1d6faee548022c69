#pragma once

#include "platform/LocalModelRuntime.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace sorvin {

// The local model's key/value state for the start of the clean-up prompt, kept from one pass to
// the next (and filled ahead while the user speaks). A pass takes the caches, cut to the longest
// start they share with its prompt (the store is empty meanwhile), and stores them back cut to
// the prefix; `epoch` keeps a pass that overlapped a reset from storing stale state. Any thread.
class PrefixCache {
public:
    struct Taken {
        std::unique_ptr<LocalModelCaches> cache;  // nothing on a miss
        int64_t reused = 0;
        uint64_t epoch = 0;
    };

    // A hit reuses the longest start the held tokens share with the prompt, short of its last
    // token (a pass needs one token to prefill), cut to a multiple of `block` positions.
    Taken take(const QString &instructions, const std::vector<int32_t> &promptTokens, int64_t block = 1);
    // What take would reuse; leaves the store as it is.
    int64_t reusable(const QString &instructions, const std::vector<int32_t> &promptTokens, int64_t block = 1) const;
    void store(std::unique_ptr<LocalModelCaches> caches, const QString &instructions, std::vector<int32_t> prefix,
               uint64_t epoch);
    void reset();

    bool isEmpty() const;
    uint64_t epoch() const;
    std::vector<int32_t> tokens() const;

private:
    int64_t reusableLocked(const QString &instructions, const std::vector<int32_t> &promptTokens, int64_t block) const;

    mutable std::mutex m_lock;
    std::unique_ptr<LocalModelCaches> m_cache;
    std::vector<int32_t> m_tokens;
    QString m_instructions;
    uint64_t m_epoch = 0;
};

}  // namespace sorvin
