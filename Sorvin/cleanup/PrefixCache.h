#pragma once

#include "platform/LocalModelRuntime.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace sorvin {

// The local model's key/value state for the instruction part of the clean-up prompt, kept from
// one pass to the next. A pass takes the caches (the store is empty meanwhile) and stores them
// back cut to the prefix; `epoch` keeps a pass that overlapped a reset from storing stale state.
// Any thread.
class PrefixCache {
public:
    struct Taken {
        std::unique_ptr<LocalModelCaches> cache;  // nothing on a miss
        int64_t reused = 0;
        uint64_t epoch = 0;
    };

    Taken take(const QString &instructions, const std::vector<int32_t> &promptTokens);
    void store(std::unique_ptr<LocalModelCaches> caches, const QString &instructions, std::vector<int32_t> prefix,
               uint64_t epoch);
    void reset();

    bool isEmpty() const;
    uint64_t epoch() const;
    std::vector<int32_t> tokens() const;

private:
    mutable std::mutex m_lock;
    std::unique_ptr<LocalModelCaches> m_cache;
    std::vector<int32_t> m_tokens;
    QString m_instructions;
    uint64_t m_epoch = 0;
};

}  // namespace sorvin
