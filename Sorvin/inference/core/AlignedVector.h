#pragma once

// Vectors whose storage starts on a cache line: the kernels read their activations 32 bytes at a
// time at fixed offsets, and from storage only 16-byte aligned (what the heap gives) half of those
// reads would straddle two lines, each costing two.

#include <cstddef>
#include <new>
#include <vector>

namespace sorvin::inference {

template <class T>
struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{64};

    CacheLineAllocator() = default;
    template <class U>
    CacheLineAllocator(const CacheLineAllocator<U> &)
    {
    }
    T *allocate(std::size_t n) { return static_cast<T *>(::operator new(n * sizeof(T), kAlignment)); }
    void deallocate(T *p, std::size_t) { ::operator delete(p, kAlignment); }
    template <class U>
    bool operator==(const CacheLineAllocator<U> &) const
    {
        return true;
    }
};

template <class T>
using AlignedVector = std::vector<T, CacheLineAllocator<T>>;

}  // namespace sorvin::inference
