// The AVX2 int8 product for one token (decoding): the matrix streams from memory once per token, so
// the kernel reads the rows' codes, scales and biases as they lie, with nothing converted
// beforehand, and asks for them far enough ahead that one core keeps enough reads in flight.

#include "inference/core/QuantKernels.h"

#include "inference/core/Avx2Int8Dot.h"
#include "inference/core/Half.h"
#include "inference/core/Simd.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace sorvin::inference::detail {

namespace {

#define SORVIN_AVX2 __attribute__((target("avx2,fma,f16c")))

// Codes are asked for into the second-level cache far ahead and into the first shortly before use;
// scales and biases (a sixteenth of the codes' bytes) at the matching distance of their own stream.
constexpr int64_t kCodesFarAhead = 16384, kCodesNearAhead = 2048, kValuesAhead = 1024;
// Rows side by side: two keep the fused multiply-adds of one row from waiting on each other, and
// fewer streams of codes read from memory faster than four (measured).
constexpr int kRows = 2;

// A row's scales or biases in the matrix's own type, widened exactly to floats.
template <DType S>
struct Values;
template <>
struct Values<DType::BF16> {
    using Raw = uint16_t;
    SORVIN_AVX2 static __m256 eight(const Raw *p)
    {
        const __m256i wide = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        return _mm256_castsi256_ps(_mm256_slli_epi32(wide, 16));
    }
    static float one(const Raw *p) { return bf16ToF32(loadUnaligned(p)); }
};
template <>
struct Values<DType::F16> {
    using Raw = uint16_t;
    SORVIN_AVX2 static __m256 eight(const Raw *p)
    {
        return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    }
    static float one(const Raw *p) { return f16ToF32(loadUnaligned(p)); }
};
template <>
struct Values<DType::F32> {
    using Raw = float;
    SORVIN_AVX2 static __m256 eight(const Raw *p) { return _mm256_loadu_ps(p); }
    static float one(const Raw *p) { return loadUnaligned(p); }
};

// Rows [r, r + R) for the token whose codes start at q and block scales at d. Per (row, token) the
// float operations are those of the tiles of several tokens, in the same order: per group the
// int32 block sums times (group scale x block scale) into eight lanes, then the biases against
// the token's group sums by eight groups, the lanes' sum, the remaining biases one by one. So a
// token decoded alone gets exactly the result it gets inside a verify pass.
template <int R, DType S>
SORVIN_AVX2 inline void decodeRows(const QuantizedMatrix &m, const int8_t *q, const float *d, const float *xsum,
                                   float *y, int64_t r)
{
    using V = Values<S>;
    using Raw = typename V::Raw;
    const int64_t groups = m.groupsPerRow();
    const __m256i low = _mm256_set1_epi8(0x0f);
    const uint8_t *bytes[R];
    const Raw *scales[R], *biases[R];
    for (int i = 0; i < R; ++i) {
        bytes[i] = reinterpret_cast<const uint8_t *>(m.packed + (r + i) * m.wordsPerRow());
        scales[i] = static_cast<const Raw *>(m.scales) + (r + i) * groups;
        biases[i] = static_cast<const Raw *>(m.biases) + (r + i) * groups;
    }
    // The block's scales and biases lie side by side for its R rows.
    const auto valueBytes = int64_t(R * groups * sizeof(Raw));
    for (int64_t at = 0; at < valueBytes; at += 64) {
        _mm_prefetch(reinterpret_cast<const char *>(scales[0]) + kValuesAhead + at, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(biases[0]) + kValuesAhead + at, _MM_HINT_T0);
    }
    __m256 acc[R];
    for (int i = 0; i < R; ++i)
        acc[i] = _mm256_setzero_ps();
    alignas(32) float s[R][8];
    for (int64_t g0 = 0; g0 < groups; g0 += 8) {
        const int n = int(std::min<int64_t>(8, groups - g0));
        for (int i = 0; i < R; ++i) {
            if (n == 8) {
                _mm256_store_ps(s[i], V::eight(scales[i] + g0));
            } else {
                for (int k = 0; k < n; ++k)
                    s[i][k] = V::one(scales[i] + g0 + k);
            }
        }
        for (int k = 0; k < n; ++k) {
            const int64_t g = g0 + k;
            if (!(g & 1)) {  // one line of each row's codes per pair of groups
                for (int i = 0; i < R; ++i) {
                    _mm_prefetch(reinterpret_cast<const char *>(bytes[i] + g * 32 + kCodesFarAhead), _MM_HINT_T1);
                    _mm_prefetch(reinterpret_cast<const char *>(bytes[i] + g * 32 + kCodesNearAhead), _MM_HINT_T0);
                }
            }
            const int8_t *qg = q + (g >> 1) * 128 + (g & 1) * 32;
            const __m256i even = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(qg));
            const __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(qg + 64));
            const __m256 dv = _mm256_loadu_ps(d + g * 8);
            for (int i = 0; i < R; ++i) {
                const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes[i] + g * 32));
                const __m256i lo = _mm256_and_si256(w, low);
                const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(w, 4), low);
                const __m256i isum = simd::dotU8S8Twice(lo, even, hi, odd);
                acc[i] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(isum), _mm256_mul_ps(_mm256_set1_ps(s[i][k]), dv), acc[i]);
            }
        }
    }
    const int64_t whole = groups / 8 * 8;
    for (int64_t b = 0; b < whole; b += 8) {
        const __m256 sums = _mm256_loadu_ps(xsum + b);
        for (int i = 0; i < R; ++i)
            acc[i] = _mm256_fmadd_ps(V::eight(biases[i] + b), sums, acc[i]);
    }
    for (int i = 0; i < R; ++i) {
        float sum = simd::hsum256(acc[i]);
        for (int64_t b = whole; b < groups; ++b)
            sum = std::fma(V::one(biases[i] + b), xsum[b], sum);  // as the tiles of several tokens
        y[r + i] = sum;
    }
}

template <DType S>
SORVIN_AVX2 void decodeRange(const QuantizedMatrix &m, const int8_t *q, const float *d, const float *xsum, float *y,
                             int64_t r0, int64_t r1)
{
    int64_t r = r0;
    for (; r + kRows <= r1; r += kRows)
        decodeRows<kRows, S>(m, q, d, xsum, y, r);
    for (; r < r1; ++r)
        decodeRows<1, S>(m, q, d, xsum, y, r);
}

#undef SORVIN_AVX2

}  // namespace

void matmulAvx2Int8Decode(const QuantizedMatrix &m, const Int8Activations &x, int64_t t, float *y, int64_t r0,
                          int64_t r1)
{
    const int8_t *q = x.q.data() + x.pairOffset(t, 0);
    const float *d = x.d.data() + x.scaleOffset(t, 0);
    const float *xsum = x.xsum.data() + t * x.groups;
    float *yt = y + t * m.rows;
    switch (m.scaleType) {
    case DType::F32: decodeRange<DType::F32>(m, q, d, xsum, yt, r0, r1); break;
    case DType::F16: decodeRange<DType::F16>(m, q, d, xsum, yt, r0, r1); break;
    default: decodeRange<DType::BF16>(m, q, d, xsum, yt, r0, r1); break;
    }
}

}  // namespace sorvin::inference::detail
