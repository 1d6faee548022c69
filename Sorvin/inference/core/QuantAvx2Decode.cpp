// The AVX2 int8 product for passes of a few tokens (decoding, verify passes): the matrix streams
// from memory once per pass, so the kernel takes one row at a time (two where the tokens' activations
// outgrow the first-level cache), reads its codes, scales and biases as they lie, with nothing
// converted beforehand, and asks for them far enough ahead that one core keeps enough reads in
// flight.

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
// One row at a time: the memory is then read in one ascending stream per thread, which the
// hardware keeps fed best (two rows side by side read a fifth slower, measured).
constexpr int64_t kCodesFarAhead = 16384, kCodesNearAhead = 2048, kValuesAhead = 1024;
// Except where a pass's activations (1.5 bytes per input and token) outgrow half the first-level
// cache: each row would read all of them again from the second level, which then bounds the
// pass (the feed-forward's down projection at four tokens a quarter slower). Two rows then share
// each read.
constexpr int64_t kActivationBytes = 16384;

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

// Where the pass's tokens lie: token t's pair p of codes at q + p * qPair + t * 128, the block
// scales of its group g at d + (g / 2) * dPair + t * 16 + (g % 2) * 8, its group sums at
// xsum + t * groups, its outputs at y + t * rows.
struct TokenRun {
    const int8_t *q;
    const float *d;
    int64_t qPair, dPair;
    const float *xsum;
    float *y;
};

// Rows [r, r + R) for the T tokens of the run. Per (row, token) the float operations are those of
// the tiles of many tokens, in the same order: per group the int32 block sums times (group scale x
// block scale) into eight lanes, then the biases against the token's group sums by eight groups,
// the lanes' sum, the remaining biases one by one. So a token gets exactly the same result alone,
// in a verify pass and in a prompt.
template <int R, int T, DType S>
SORVIN_AVX2 inline void streamRows(const QuantizedMatrix &m, const TokenRun &x, int64_t r)
{
    using V = Values<S>;
    using Raw = typename V::Raw;
    const int64_t groups = m.groupsPerRow();
    const uint8_t *bytes[R];
    const Raw *scales[R], *biases[R];
    const auto valueBytes = int64_t(groups * sizeof(Raw));
    for (int i = 0; i < R; ++i) {
        bytes[i] = reinterpret_cast<const uint8_t *>(m.packed + (r + i) * m.wordsPerRow());
        scales[i] = static_cast<const Raw *>(m.scales) + (r + i) * groups;
        biases[i] = static_cast<const Raw *>(m.biases) + (r + i) * groups;
    }
    for (int64_t at = 0; at < valueBytes; at += 64) {
        for (int i = 0; i < R; ++i) {
            _mm_prefetch(reinterpret_cast<const char *>(scales[i]) + kValuesAhead + at, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char *>(biases[i]) + kValuesAhead + at, _MM_HINT_T0);
        }
    }
    __m256 acc[R][T];
    for (int i = 0; i < R; ++i)
        for (int t = 0; t < T; ++t)
            acc[i][t] = _mm256_setzero_ps();
    const int64_t qPair = x.qPair, dPair = x.dPair;
    const int8_t *q = x.q;
    const float *d = x.d;
    alignas(32) float s[R][8];
    // Several tokens take longer over each line: half the distance asks for it as early in time.
    constexpr int64_t far = T == 1 ? kCodesFarAhead : kCodesFarAhead / 2;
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
        // Pairs of groups: one line of codes per row, and the tokens' codes of both side by side.
        for (int k = 0; k < n; k += 2, q += qPair, d += dPair) {
            for (int i = 0; i < R; ++i) {
                const uint8_t *codes = bytes[i] + (g0 + k) * 32;
                _mm_prefetch(reinterpret_cast<const char *>(codes + far), _MM_HINT_T1);
                _mm_prefetch(reinterpret_cast<const char *>(codes + kCodesNearAhead), _MM_HINT_T0);
            }
            for (int i = 0; i < R; ++i)
                simd::groupTimesTokens<T>(bytes[i] + (g0 + k) * 32, s[i][k], q, d, acc[i]);
            if (k + 1 < n) {
                for (int i = 0; i < R; ++i)
                    simd::groupTimesTokens<T>(bytes[i] + (g0 + k) * 32 + 32, s[i][k + 1], q + 32, d + 8, acc[i]);
            }
        }
    }
    const int64_t whole = groups / 8 * 8;
    for (int i = 0; i < R; ++i) {
        for (int64_t b = 0; b < whole; b += 8) {
            const __m256 bias = V::eight(biases[i] + b);
            _Pragma("GCC unroll 8") for (int t = 0; t < T; ++t)
                acc[i][t] = _mm256_fmadd_ps(bias, _mm256_loadu_ps(x.xsum + t * groups + b), acc[i][t]);
        }
        _Pragma("GCC unroll 8") for (int t = 0; t < T; ++t) {
            float sum = simd::hsum256(acc[i][t]);
            for (int64_t b = whole; b < groups; ++b)
                sum = std::fma(V::one(biases[i] + b), x.xsum[t * groups + b], sum);  // as the tiles of many tokens
            x.y[t * m.rows + r + i] = sum;
        }
    }
}

template <int T, DType S>
SORVIN_AVX2 void streamRows(const QuantizedMatrix &m, const TokenRun &x, int64_t r0, int64_t r1)
{
    int64_t r = r0;
    if constexpr (T >= 2 && T <= 4) {  // two rows' accumulators still fit in registers
        if (T * m.cols * 3 / 2 > kActivationBytes) {
            for (; r + 2 <= r1; r += 2)
                streamRows<2, T, S>(m, x, r);
        }
    }
    for (; r < r1; ++r)
        streamRows<1, T, S>(m, x, r);
}

template <DType S>
void streamRange(const QuantizedMatrix &m, const TokenRun &x, int64_t tokens, int64_t r0, int64_t r1)
{
    switch (tokens) {
    case 1: streamRows<1, S>(m, x, r0, r1); break;
    case 2: streamRows<2, S>(m, x, r0, r1); break;
    case 3: streamRows<3, S>(m, x, r0, r1); break;
    case 4: streamRows<4, S>(m, x, r0, r1); break;
    case 5: streamRows<5, S>(m, x, r0, r1); break;
    default: streamRows<6, S>(m, x, r0, r1); break;
    }
}

#undef SORVIN_AVX2

}  // namespace

void matmulAvx2Int8Stream(const QuantizedMatrix &m, const Int8Activations &x, int64_t t0, int64_t t1, float *y,
                          int64_t r0, int64_t r1)
{
    const int64_t tokens = t1 - t0;
    TokenRun run{};
    run.q = x.q.data() + x.pairOffset(t0, 0);
    run.d = x.d.data() + x.scaleOffset(t0, 0);
    run.qPair = x.interleaved ? x.pairTokens * 128 : 128;
    run.dPair = x.interleaved ? x.pairTokens * 16 : 16;
    run.xsum = x.xsum.data() + t0 * x.groups;
    run.y = y + t0 * m.rows;
    switch (m.scaleType) {
    case DType::F32: streamRange<DType::F32>(m, run, tokens, r0, r1); break;
    case DType::F16: streamRange<DType::F16>(m, run, tokens, r0, r1); break;
    default: streamRange<DType::BF16>(m, run, tokens, r0, r1); break;
    }
}

}  // namespace sorvin::inference::detail
