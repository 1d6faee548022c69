#pragma once

// Small vector helpers shared by the kernels (internal to the runtime).

#include <immintrin.h>

namespace sorvin::inference::simd {

__attribute__((target("avx2,fma"))) inline float hsum256(__m256 v)
{
    __m128 lo = _mm256_castps256_ps128(v);
    __m128 hi = _mm256_extractf128_ps(v, 1);
    lo = _mm_add_ps(lo, hi);
    __m128 sh = _mm_movehdup_ps(lo);
    lo = _mm_add_ps(lo, sh);
    sh = _mm_movehl_ps(sh, lo);
    lo = _mm_add_ss(lo, sh);
    return _mm_cvtss_f32(lo);
}

// Lanes 0 + 1 and 2 + 3 of each half of a, and of b: a's two then b's two, per half.
__attribute__((target("avx2,fma"))) inline __m256 addNeighbours(__m256 a, __m256 b)
{
    return _mm256_add_ps(_mm256_shuffle_ps(a, b, 0x88), _mm256_shuffle_ps(a, b, 0xdd));
}

// hsum256 of eight vectors at once: lane t the sum of v[t], by the same additions with the same
// first operands, so the same float to the bit, in a third of the instructions.
__attribute__((target("avx2,fma"))) inline __m256 hsum256x8(const __m256 (&v)[8])
{
    // Lanes i + (i + 4) of v[j] in the low half, of v[j + 4] in the high.
    __m256 h[4];
    for (int j = 0; j < 4; ++j)
        h[j] = _mm256_add_ps(_mm256_permute2f128_ps(v[j], v[j + 4], 0x20),
                             _mm256_permute2f128_ps(v[j], v[j + 4], 0x31));
    return addNeighbours(addNeighbours(h[0], h[1]), addNeighbours(h[2], h[3]));
}

}  // namespace sorvin::inference::simd
