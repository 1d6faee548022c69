#include "cleanup/PrefixCache.h"

#include <algorithm>

namespace sorvin {

namespace {

bool everyLayerHolds(const LocalModelCaches &caches, int64_t positions)
{
    for (int layer = 0; layer < caches.layerCount(); ++layer) {
        if (caches.offset(layer) != positions)
            return false;
    }
    return true;
}

}  // namespace

PrefixCache::Taken PrefixCache::take(const QString &instructions, const std::vector<int32_t> &promptTokens)
{
    std::lock_guard lock(m_lock);
    Taken taken;
    taken.epoch = m_epoch;
    const int64_t held = int64_t(m_tokens.size());
    // Only a strictly longer prompt leaves a tail to prefill.
    const bool hit = m_cache && m_cache->layerCount() > 0 && held > 0 && m_instructions == instructions &&
                     held < int64_t(promptTokens.size()) &&
                     std::equal(m_tokens.begin(), m_tokens.end(), promptTokens.begin()) &&
                     everyLayerHolds(*m_cache, held);
    if (hit) {
        taken.cache = std::move(m_cache);
        taken.reused = held;
    }
    m_cache.reset();
    m_tokens.clear();
    m_instructions.clear();
    return taken;
}

void PrefixCache::store(std::unique_ptr<LocalModelCaches> caches, const QString &instructions,
                        std::vector<int32_t> prefix, uint64_t epoch)
{
    if (prefix.empty() || !caches || caches->layerCount() == 0)
        return;
    const int layers = caches->layerCount();
    for (int layer = 0; layer < layers; ++layer) {
        if (!caches->isTrimmable(layer))
            return;
    }
    const int64_t keep = int64_t(prefix.size());
    for (int layer = 0; layer < layers; ++layer) {
        const int64_t excess = caches->offset(layer) - keep;
        if (excess > 0)
            caches->trim(layer, excess);
    }
    if (!everyLayerHolds(*caches, keep))
        return;
    std::lock_guard lock(m_lock);
    if (m_epoch != epoch)
        return;
    m_cache = std::move(caches);
    m_tokens = std::move(prefix);
    m_instructions = instructions;
}

void PrefixCache::reset()
{
    std::lock_guard lock(m_lock);
    m_cache.reset();
    m_tokens.clear();
    m_instructions.clear();
    ++m_epoch;
}

bool PrefixCache::isEmpty() const
{
    std::lock_guard lock(m_lock);
    return !m_cache && m_tokens.empty() && m_instructions.isEmpty();
}

uint64_t PrefixCache::epoch() const
{
    std::lock_guard lock(m_lock);
    return m_epoch;
}

std::vector<int32_t> PrefixCache::tokens() const
{
    std::lock_guard lock(m_lock);
    return m_tokens;
}

}  // namespace sorvin
