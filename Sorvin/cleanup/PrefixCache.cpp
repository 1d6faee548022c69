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

// Every layer cut back to `positions`; false when one cannot be cut exactly.
bool cutTo(LocalModelCaches &caches, int64_t positions)
{
    const int layers = caches.layerCount();
    for (int layer = 0; layer < layers; ++layer) {
        if (caches.offset(layer) > positions && !caches.isTrimmable(layer))
            return false;
    }
    for (int layer = 0; layer < layers; ++layer) {
        const int64_t excess = caches.offset(layer) - positions;
        if (excess > 0)
            caches.trim(layer, excess);
    }
    return everyLayerHolds(caches, positions);
}

}  // namespace

int64_t PrefixCache::reusableLocked(const QString &instructions, const std::vector<int32_t> &promptTokens,
                                    int64_t block) const
{
    const auto held = int64_t(m_tokens.size());
    if (!m_cache || m_cache->layerCount() == 0 || held == 0 || m_instructions != instructions ||
        !everyLayerHolds(*m_cache, held))
        return 0;
    const auto limit = std::min(held, int64_t(promptTokens.size()) - 1);
    int64_t common = 0;
    while (common < limit && m_tokens[std::size_t(common)] == promptTokens[std::size_t(common)])
        ++common;
    block = std::max<int64_t>(block, 1);
    return common / block * block;
}

int64_t PrefixCache::reusable(const QString &instructions, const std::vector<int32_t> &promptTokens,
                              int64_t block) const
{
    std::lock_guard lock(m_lock);
    return reusableLocked(instructions, promptTokens, block);
}

PrefixCache::Taken PrefixCache::take(const QString &instructions, const std::vector<int32_t> &promptTokens,
                                     int64_t block)
{
    std::lock_guard lock(m_lock);
    Taken taken;
    taken.epoch = m_epoch;
    const int64_t common = reusableLocked(instructions, promptTokens, block);
    if (common > 0 && cutTo(*m_cache, common)) {
        taken.cache = std::move(m_cache);
        taken.reused = common;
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
    if (!cutTo(*caches, int64_t(prefix.size())))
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
