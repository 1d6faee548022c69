#pragma once

#include <cstdint>
#include <vector>

namespace sorvin::inference::lm {

// The keys and values of one attention layer for every position seen so far, as f16. Storage is
// [kv head][position][head dim], grown in steps so appending a token rarely copies.
class KVCache {
public:
    KVCache(int kvHeads, int headDim) : m_kvHeads(kvHeads), m_headDim(headDim) {}

    // Positions held.
    int64_t offset() const { return m_offset; }
    bool isTrimmable() const { return true; }
    // Removes the last n positions (all of them when n exceeds the offset); returns how many went.
    int64_t trim(int64_t n);

    // Makes room for `count` more positions and returns where position `offset()` of kv head 0
    // starts; the caller writes there, then calls commit(count).
    void reserve(int64_t count);
    uint16_t *keys() { return m_keys.data(); }
    uint16_t *values() { return m_values.data(); }
    const uint16_t *keys() const { return m_keys.data(); }
    const uint16_t *values() const { return m_values.data(); }
    int64_t headStride() const { return m_capacity * m_headDim; }
    void commit(int64_t count) { m_offset += count; }

    int kvHeads() const { return m_kvHeads; }
    int headDim() const { return m_headDim; }
    int64_t capacity() const { return m_capacity; }
    // Bytes held by the storage.
    int64_t bytes() const { return int64_t(m_keys.capacity() + m_values.capacity()) * 2; }

private:
    int m_kvHeads;
    int m_headDim;
    int64_t m_offset = 0;
    int64_t m_capacity = 0;
    std::vector<uint16_t> m_keys;
    std::vector<uint16_t> m_values;
};

}  // namespace sorvin::inference::lm
