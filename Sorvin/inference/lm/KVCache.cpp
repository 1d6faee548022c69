#include "inference/lm/KVCache.h"

#include <algorithm>
#include <cstring>

namespace sorvin::inference::lm {

namespace {
constexpr int64_t kStep = 256;
}

int64_t KVCache::trim(int64_t n)
{
    const int64_t removed = std::clamp<int64_t>(n, 0, m_offset);
    m_offset -= removed;
    return removed;
}

void KVCache::reserve(int64_t count)
{
    const int64_t need = m_offset + count;
    if (need <= m_capacity)
        return;
    int64_t capacity = std::max<int64_t>(kStep, m_capacity);
    while (capacity < need)
        capacity = capacity < 4096 ? capacity * 2 : capacity + 4096;
    capacity = (capacity + kStep - 1) / kStep * kStep;
    std::vector<uint16_t> keys(std::size_t(capacity * m_kvHeads * m_headDim));
    std::vector<uint16_t> values(keys.size());
    for (int h = 0; h < m_kvHeads; ++h) {
        const std::size_t n = std::size_t(m_offset * m_headDim) * sizeof(uint16_t);
        if (n == 0)
            continue;
        std::memcpy(keys.data() + h * capacity * m_headDim, m_keys.data() + h * m_capacity * m_headDim, n);
        std::memcpy(values.data() + h * capacity * m_headDim, m_values.data() + h * m_capacity * m_headDim, n);
    }
    m_keys = std::move(keys);
    m_values = std::move(values);
    m_capacity = capacity;
}

}  // namespace sorvin::inference::lm
