#pragma once

// The machine's streaming read bandwidth: the pool's threads sum a buffer far larger than the
// caches in chunks of 2 MB; the best of a few passes counts.

#include "inference/core/ThreadPool.h"

#include <immintrin.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace sorvin::bench {

__attribute__((target("avx2"))) inline uint64_t sumSlice(const uint64_t *p, int64_t n)
{
    __m256i a = _mm256_setzero_si256(), b = _mm256_setzero_si256(), c = _mm256_setzero_si256(),
            d = _mm256_setzero_si256();
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        // As the decode kernel does: one core keeps enough reads in flight only when asked ahead,
        // into the second-level cache far ahead and into the first shortly before use.
        _mm_prefetch(reinterpret_cast<const char *>(p + i) + 16384, _MM_HINT_T1);
        _mm_prefetch(reinterpret_cast<const char *>(p + i) + 16384 + 64, _MM_HINT_T1);
        _mm_prefetch(reinterpret_cast<const char *>(p + i) + 2048, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(p + i) + 2048 + 64, _MM_HINT_T0);
        a = _mm256_add_epi64(a, _mm256_load_si256(reinterpret_cast<const __m256i *>(p + i)));
        b = _mm256_add_epi64(b, _mm256_load_si256(reinterpret_cast<const __m256i *>(p + i + 4)));
        c = _mm256_add_epi64(c, _mm256_load_si256(reinterpret_cast<const __m256i *>(p + i + 8)));
        d = _mm256_add_epi64(d, _mm256_load_si256(reinterpret_cast<const __m256i *>(p + i + 12)));
    }
    a = _mm256_add_epi64(_mm256_add_epi64(a, b), _mm256_add_epi64(c, d));
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), a);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

// A buffer several times the largest last-level caches of today's servers, kept so the bandwidth
// can be measured again at every thread count of the shared pool. In large pages where the system
// grants them, as the model's weights are.
class ReadBandwidth {
public:
    explicit ReadBandwidth(std::size_t bytes = std::size_t(4) << 30)
        : m_words(int64_t(bytes / 8) & ~int64_t((1 << 18) - 1)),
          m_buf(static_cast<uint64_t *>(std::aligned_alloc(std::size_t(2) << 20, std::size_t(m_words) * 8)))
    {
        madvise(m_buf, std::size_t(m_words) * 8, MADV_HUGEPAGE);
        inference::ThreadPool::shared().parallelFor(m_words, [&](int64_t b, int64_t e) {
            for (int64_t i = b; i < e; ++i)
                m_buf[i] = uint64_t(i);
        }, 1 << 16);
    }
    ~ReadBandwidth() { std::free(m_buf); }
    ReadBandwidth(const ReadBandwidth &) = delete;
    ReadBandwidth &operator=(const ReadBandwidth &) = delete;

    // GB/s (1e9 bytes) with the shared pool's threads as it is sized now.
    double measure(int passes = 4) const
    {
        auto &pool = inference::ThreadPool::shared();
        double best = 0.0;
        volatile uint64_t sink = 0;
        for (int pass = 0; pass < passes; ++pass) {
            const auto start = std::chrono::steady_clock::now();
            // Taken in chunks as the decode's products take their rows, so that a thread another
            // program holds up on a busy machine slows the probe no more than it slows them.
            std::atomic<uint64_t> total{0};
            pool.parallelFor(m_words / kBlockWords, [&](int64_t b, int64_t e) {
                total += sumSlice(m_buf + b * kBlockWords, (e - b) * kBlockWords);
            }, 1, 16);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            sink = sink + total.load();
            best = std::max(best, double(m_words) * 8.0 / s / 1e9);
        }
        return best;
    }

private:
    static constexpr int64_t kBlockWords = int64_t(1) << 18;  // 2 MB
    int64_t m_words;
    uint64_t *m_buf;
};

inline double measureReadBandwidth(std::size_t bytes = std::size_t(4) << 30, int passes = 4)
{
    return ReadBandwidth(bytes).measure(passes);
}

}  // namespace sorvin::bench
