#include "inference/core/QuantKernels.h"

#include "inference/core/Avx2Int8Dot.h"
#include "inference/core/Cpu.h"
#include "inference/core/Half.h"
#include "inference/core/Simd.h"
#include "inference/core/ThreadPool.h"
#include "inference/core/Ops.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sorvin::inference::detail {

namespace {

constexpr int kGroup = 64;

// Bytes ahead of the weights being read that are asked for: one core alone cannot keep enough
// misses in flight to stream a model from memory (measured: decode twice as fast on one core).
constexpr int kPrefetchBytes = 4096;
// The decode kernel streams a model from memory: into the second-level cache far ahead (it keeps
// more misses in flight than the first level), into the first shortly before use.
constexpr int kStreamAhead = 16384, kNearAhead = 2048;

// Per-thread scratch for one row's scales and biases as floats.
struct RowScratch {
    std::vector<float> scales, biases;
    void fit(int64_t groups)
    {
        if (scales.size() < std::size_t(groups)) {
            scales.resize(std::size_t(groups));
            biases.resize(std::size_t(groups));
        }
    }
};

RowScratch &scratch(int64_t groups)
{
    thread_local RowScratch s;
    s.fit(groups);
    return s;
}

float biasTerm(const float *biases, const float *xsum, int64_t groups)
{
    return dot(biases, xsum, groups);
}



// ---- float path (AVX2 + FMA) ----

template <int NT>
__attribute__((target("avx2,fma"))) inline void floatTile(const uint32_t *words, const float *scales,
                                                           const FloatActivations &x, int64_t t0, int64_t groups,
                                                           __m256 *acc)
{
    const __m256i mask = _mm256_set1_epi32(0xf);
    for (int t = 0; t < NT; ++t)
        acc[t] = _mm256_setzero_ps();
    for (int64_t g = 0; g < groups; ++g) {
        _mm_prefetch(reinterpret_cast<const char *>(words + g * 8) + kPrefetchBytes, _MM_HINT_T0);
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(words + g * 8));
        __m256 c[8];
        c[0] = _mm256_cvtepi32_ps(_mm256_and_si256(w, mask));
        c[1] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(w, 4), mask));
        c[2] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(w, 8), mask));
        c[3] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(w, 12), mask));
        c[4] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(w, 16), mask));
        c[5] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(w, 20), mask));
        c[6] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(w, 24), mask));
        c[7] = _mm256_cvtepi32_ps(_mm256_srli_epi32(w, 28));
        const __m256 s = _mm256_set1_ps(scales[g]);
        for (int t = 0; t < NT; ++t) {
            const float *xp = x.xp.data() + (t0 + t) * x.cols + g * kGroup;
            __m256 a = _mm256_mul_ps(c[0], _mm256_loadu_ps(xp));
            __m256 b = _mm256_mul_ps(c[1], _mm256_loadu_ps(xp + 8));
            a = _mm256_fmadd_ps(c[2], _mm256_loadu_ps(xp + 16), a);
            b = _mm256_fmadd_ps(c[3], _mm256_loadu_ps(xp + 24), b);
            a = _mm256_fmadd_ps(c[4], _mm256_loadu_ps(xp + 32), a);
            b = _mm256_fmadd_ps(c[5], _mm256_loadu_ps(xp + 40), b);
            a = _mm256_fmadd_ps(c[6], _mm256_loadu_ps(xp + 48), a);
            b = _mm256_fmadd_ps(c[7], _mm256_loadu_ps(xp + 56), b);
            acc[t] = _mm256_fmadd_ps(_mm256_add_ps(a, b), s, acc[t]);
        }
    }
}

}  // namespace

void prepareFloat(const QuantizedMatrix &m, const float *x, int64_t tokens, FloatActivations &out)
{
    out.cols = m.cols;
    out.groups = m.groupsPerRow();
    if (out.xp.size() < std::size_t(tokens * m.cols))
        out.xp.resize(std::size_t(tokens * m.cols));
    if (out.xsum.size() < std::size_t(tokens * out.groups))
        out.xsum.resize(std::size_t(tokens * out.groups));
    ThreadPool::shared().parallelFor(tokens, [&](int64_t first, int64_t last) {
        for (int64_t t = first; t < last; ++t) {
            const float *xt = x + t * m.cols;
            float *dst = out.xp.data() + t * m.cols;
            for (int64_t g = 0; g < out.groups; ++g) {
                const float *src = xt + g * kGroup;
                float sum = 0.0f;
                for (int i = 0; i < 8; ++i) {
                    for (int j = 0; j < 8; ++j)
                        dst[g * kGroup + j * 8 + i] = src[8 * i + j];
                }
                for (int i = 0; i < kGroup; ++i)
                    sum += src[i];
                out.xsum[std::size_t(t * out.groups + g)] = sum;
            }
        }
    });
}

namespace {

// One group of 64 inputs: per block of 8 the scale and codes, and the group's plain sum. The
// eight blocks' scales are divided out together; each code is the low byte of its rounded value,
// as a cast to int8 takes it.
__attribute__((target("avx2,fma"))) float quantizeGroupAvx2(const float *src, int8_t *even, int8_t *odd, float *d)
{
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256 sum = _mm256_setzero_ps();
    __m256 v[8];
    alignas(32) float amax[8], inv[8];
    for (int b = 0; b < 8; ++b) {
        v[b] = _mm256_loadu_ps(src + 8 * b);
        sum = _mm256_add_ps(sum, v[b]);
        __m256 m = _mm256_and_ps(v[b], absMask);
        m = _mm256_max_ps(m, _mm256_permute2f128_ps(m, m, 1));
        m = _mm256_max_ps(m, _mm256_shuffle_ps(m, m, 0x4e));
        m = _mm256_max_ps(m, _mm256_shuffle_ps(m, m, 0xb1));
        amax[b] = _mm256_cvtss_f32(m);
    }
    const __m256 scales = _mm256_div_ps(_mm256_load_ps(amax), _mm256_set1_ps(127.0f));
    _mm256_storeu_ps(d, scales);
    const __m256 positive = _mm256_cmp_ps(scales, _mm256_setzero_ps(), _CMP_GT_OQ);
    _mm256_store_ps(inv, _mm256_and_ps(positive, _mm256_div_ps(_mm256_set1_ps(1.0f), scales)));
    // Codes 0, 2, 4, 6 into the first lane, 1, 3, 5, 7 into the second, then each one's low byte.
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i lowBytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8,
                                              12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    for (int b = 0; b < 8; ++b) {
        // Rounds to nearest even, as the scalar path's nearbyint does.
        const __m256i codes = _mm256_cvtps_epi32(_mm256_mul_ps(v[b], _mm256_set1_ps(inv[b])));
        const __m256i bytes = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(codes, order), lowBytes);
        const int32_t evens = _mm_cvtsi128_si32(_mm256_castsi256_si128(bytes));
        const int32_t odds = _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1));
        std::memcpy(even + 4 * b, &evens, 4);
        std::memcpy(odd + 4 * b, &odds, 4);
    }
    return simd::hsum256(sum);
}

}  // namespace

void prepareInt8(const QuantizedMatrix &m, const float *x, int64_t tokens, Int8Activations &out, bool interleaved)
{
    out.cols = m.cols;
    out.groups = m.groupsPerRow();
    out.stride = (out.groups + 1) / 2 * 128;
    out.tokens = tokens;
    // Pairs of a tile of eight tokens 16 cache lines long and as far apart modulo 64 lines: the
    // pairs of a span fall into all of the first level's sets alike.
    out.pairTokens = interleaved && tokens > 8 ? tokens + ((8 - tokens) % 32 + 32) % 32 : tokens;
    out.interleaved = interleaved;
    if (out.q.size() < std::size_t(out.pairTokens * out.stride))
        out.q.resize(std::size_t(out.pairTokens * out.stride));
    if (out.d.size() < std::size_t(out.pairTokens * out.stride / 8))
        out.d.resize(std::size_t(out.pairTokens * out.stride / 8));
    if (out.xsum.size() < std::size_t(tokens * out.groups))
        out.xsum.resize(std::size_t(tokens * out.groups));
    const bool avx2 = activeKernelLevel() >= KernelLevel::Avx2;
    ThreadPool::shared().parallelFor(tokens, [&](int64_t first, int64_t last) {
        for (int64_t t = first; t < last; ++t) {
            const float *xt = x + t * m.cols;
            if (out.groups & 1) {  // the unused half of the last pair
                int8_t *last = out.q.data() + out.pairOffset(t, out.groups / 2);
                std::fill(last, last + 128, int8_t(0));
            }
            for (int64_t g = 0; g < out.groups; ++g) {
                const float *src = xt + g * kGroup;
                int8_t *even = out.q.data() + out.pairOffset(t, g >> 1) + (g & 1) * 32;
                int8_t *odd = even + 64;
                float *d = out.d.data() + out.scaleOffset(t, g);
                if (avx2) {
                    out.xsum[std::size_t(t * out.groups + g)] = quantizeGroupAvx2(src, even, odd, d);
                    continue;
                }
                float sum = 0.0f;
                // One scale per block of 8 inputs: a dot-product lane covers exactly one block.
                for (int b = 0; b < 8; ++b) {
                    const float *blk = src + 8 * b;
                    float amax = 0.0f;
                    for (int i = 0; i < 8; ++i) {
                        amax = std::max(amax, std::fabs(blk[i]));
                        sum += blk[i];
                    }
                    d[b] = amax / 127.0f;
                    const float inv = d[b] > 0.0f ? 1.0f / d[b] : 0.0f;
                    for (int k = 0; k < 4; ++k) {
                        even[4 * b + k] = int8_t(std::nearbyint(blk[2 * k] * inv));
                        odd[4 * b + k] = int8_t(std::nearbyint(blk[2 * k + 1] * inv));
                    }
                }
                out.xsum[std::size_t(t * out.groups + g)] = sum;
            }
        }
    });
}

__attribute__((target("avx2,fma"))) void matmulAvx2(const QuantizedMatrix &m, const FloatActivations &x,
                                                     int64_t t0, int64_t tokens, float *y, int64_t r0, int64_t r1)
{
    const int64_t groups = m.groupsPerRow();
    RowScratch &rs = scratch(groups);
    for (int64_t r = r0; r < r1; ++r) {
        rowScales(m, r, rs.scales.data(), rs.biases.data());
        const uint32_t *words = m.packed + r * m.wordsPerRow();
        int64_t t = t0;
        __m256 acc[4];
        for (; t + 4 <= tokens; t += 4) {
            floatTile<4>(words, rs.scales.data(), x, t, groups, acc);
            for (int i = 0; i < 4; ++i)
                y[(t + i) * m.rows + r] = simd::hsum256(acc[i]) + biasTerm(rs.biases.data(), x.xsum.data() + (t + i) * groups, groups);
        }
        for (; t < tokens; ++t) {
            floatTile<1>(words, rs.scales.data(), x, t, groups, acc);
            y[t * m.rows + r] = simd::hsum256(acc[0]) + biasTerm(rs.biases.data(), x.xsum.data() + t * groups, groups);
        }
    }
}

namespace {

// ---- int8 path on AVX2 alone: maddubs/madd in place of dpbusd, one row x up to eight tokens per tile ----

#define SORVIN_AVX2 __attribute__((target("avx2,fma")))

// The scales and biases of a range of rows as floats, converted once per product for all the
// token tiles that pass over them.
struct RangeScales {
    std::vector<float> scales, biases;
    int64_t first = 0, groups = 0;
    void load(const QuantizedMatrix &m, int64_t r0, int64_t r1)
    {
        first = r0;
        groups = m.groupsPerRow();
        const auto n = std::size_t((r1 - r0) * groups);
        if (scales.size() < n) {
            scales.resize(n);
            biases.resize(n);
        }
        for (int64_t r = r0; r < r1; ++r)
            rowScales(m, r, scales.data() + (r - r0) * groups, biases.data() + (r - r0) * groups);
    }
    const float *scale(int64_t r) const { return scales.data() + (r - first) * groups; }
    const float *bias(int64_t r) const { return biases.data() + (r - first) * groups; }
};

// Groups [g0, g1) of one row (g0 even) against T tokens of interleaved activations: per pair of
// groups the tokens' 128 bytes side by side from q (the next pair qPair further), their block
// scales 16 apart from d (the next pair dPair further). The row's codes are split into nibbles
// once per group for all T tokens and stay in three registers with the group's scale; the tokens'
// codes and block scales are read as operands, which leaves registers for eight accumulators.
template <int T>
SORVIN_AVX2 inline void int8RowSpan(const uint8_t *bytes, const float *scales, const int8_t *q, const float *d,
                                    int64_t qPair, int64_t dPair, int64_t g0, int64_t g1, int64_t far, int64_t near,
                                    __m256 (&acc)[T])
{
    q += g0 / 2 * qPair;
    d += g0 / 2 * dPair;
    int64_t g = g0;
    for (; g + 2 <= g1; g += 2, q += qPair, d += dPair) {
        _mm_prefetch(reinterpret_cast<const char *>(bytes + g * 32 + far), _MM_HINT_T1);
        _mm_prefetch(reinterpret_cast<const char *>(bytes + g * 32 + near), _MM_HINT_T0);
        simd::groupTimesTokens<T>(bytes + g * 32, scales[g], q, d, acc);
        simd::groupTimesTokens<T>(bytes + g * 32 + 32, scales[g + 1], q + 32, d + 8, acc);
    }
    if (g < g1)
        simd::groupTimesTokens<T>(bytes + g * 32, scales[g], q, d, acc);
}

// What a block of rows against a tile of tokens reads, worked out once per product.
struct RowTile {
    const uint8_t *codes;  // row 0's codes; row r at r * rowBytes
    int64_t rowBytes, groups;
    const float *scales, *biases;  // row `first`'s; row r at (r - first) * groups
    int64_t first;
    const int8_t *q;               // the tile's first token, pair 0; pair p at p * qPair
    const float *d;                // its block scales, likewise at p * dPair
    int64_t qPair, dPair;
    const float *xsum;  // the tile's first token's group sums; the next token's groups further
    float *y;           // the tile's first token's outputs; the next token's rows further
    int64_t rows;
};

// The four lanes of v to y, y + stride, y + 2 stride and y + 3 stride.
SORVIN_AVX2 inline void storeLanes(__m128 v, float *y, int64_t stride)
{
    _mm_store_ss(y, v);
    const int bits[3] = {_mm_extract_ps(v, 1), _mm_extract_ps(v, 2), _mm_extract_ps(v, 3)};
    for (int i = 0; i < 3; ++i)
        std::memcpy(y + (i + 1) * stride, &bits[i], sizeof(float));
}

// The biases through the tokens' group sums, in the lanes per block of eight groups, then the one
// final sum (a whole tile's at once) and the groups beyond the last whole block one by one, as
// decoding does.
template <int T>
SORVIN_AVX2 inline void int8RowFinish(const RowTile &k, const float *biases, __m256 (&acc)[T], int64_t r)
{
    const int64_t groups = k.groups, whole = groups / 8 * 8;
    for (int64_t b = 0; b < whole; b += 8) {
        const __m256 bias = _mm256_loadu_ps(biases + b);
        _Pragma("GCC unroll 8") for (int t = 0; t < T; ++t)
            acc[t] = _mm256_fmadd_ps(bias, _mm256_loadu_ps(k.xsum + t * groups + b), acc[t]);
    }
    if constexpr (T == 8) {
        if (whole == groups) {
            const __m256 sums = simd::hsum256x8(acc);
            const __m128 lo = _mm256_castps256_ps128(sums), hi = _mm256_extractf128_ps(sums, 1);
            storeLanes(lo, k.y + r, k.rows);
            storeLanes(hi, k.y + 4 * k.rows + r, k.rows);
            return;
        }
    }
    _Pragma("GCC unroll 8") for (int t = 0; t < T; ++t) {
        float sum = simd::hsum256(acc[t]);
        for (int64_t b = whole; b < groups; ++b)
            sum = std::fma(biases[b], k.xsum[t * groups + b], sum);
        k.y[t * k.rows + r] = sum;
    }
}

// Rows [r0, r1) against the T tokens of the tile, the groups in spans of `span`: a span's
// activations stay in the first-level cache while every row passes over them; each row's
// accumulators wait in `partial` between spans, and after the last span too: the biases and final
// sums of all the block's rows follow in a pass of their own. Finished row by row between the spans
// of the next, each row's short chains of bias products and sums held up the products around them
// (a prompt product 2-4% slower on one thread). Per (row, token) the same operations in the same
// order as decoding, so a token's result is the same whatever shares the pass.
template <int T>
SORVIN_AVX2 void int8RowBlock(const RowTile &k, int64_t r0, int64_t r1, int64_t span, float *partial)
{
    const int64_t groups = k.groups;
    // Whole rows follow one another in memory: their codes are asked for along that stream. In
    // spans, the next row's codes of the same span come next, and four rows on into the second
    // level (from memory on the tile's first pass).
    const bool whole = span >= groups;
    const int64_t far = whole ? kStreamAhead : 4 * k.rowBytes, near = whole ? kNearAhead : k.rowBytes;
    for (int64_t g0 = 0; g0 < groups; g0 += span) {
        const int64_t g1 = std::min(groups, g0 + span);
        for (int64_t r = r0; r < r1; ++r) {
            float *saved = partial + (r - r0) * T * 8;
            __m256 acc[T];
            _Pragma("GCC unroll 8") for (int t = 0; t < T; ++t)
                acc[t] = g0 == 0 ? _mm256_setzero_ps() : _mm256_loadu_ps(saved + t * 8);
            const int64_t at = (r - k.first) * groups;
            int8RowSpan<T>(k.codes + r * k.rowBytes, k.scales + at, k.q, k.d, k.qPair, k.dPair, g0, g1, far, near, acc);
            _Pragma("GCC unroll 8") for (int t = 0; t < T; ++t) _mm256_storeu_ps(saved + t * 8, acc[t]);
        }
    }
    for (int64_t r = r0; r < r1; ++r) {
        const float *saved = partial + (r - r0) * T * 8;
        __m256 acc[T];
        _Pragma("GCC unroll 8") for (int t = 0; t < T; ++t) acc[t] = _mm256_loadu_ps(saved + t * 8);
        int8RowFinish<T>(k, k.biases + (r - k.first) * groups, acc, r);
    }
}

// Rows [r0, r1) against the tokens [t0, t1) in tiles of up to eight, as even as they come. Rows go
// in blocks whose codes stay in the second-level cache for all the tiles; a tile's groups in spans
// whose activations fill at most half the first-level cache. (Passes of a few tokens stream the
// matrix row by row instead, see matmulAvx2Int8Stream.)
SORVIN_AVX2 void int8RowTiles(const QuantizedMatrix &m, const Int8Activations &x, const RangeScales &rs, int64_t t0,
                              int64_t t1, float *y, int64_t r0, int64_t r1)
{
    constexpr int64_t kTile = 8, kRowBlock = 32, kSpanBytes = 16384, kBytesPerGroup = 64 + 32;
    thread_local std::vector<float> partialBuffer;
    partialBuffer.resize(std::size_t(kRowBlock * kTile * 8));
    float *partial = partialBuffer.data();
    const int64_t groups = m.groupsPerRow();
    RowTile k{};
    k.codes = reinterpret_cast<const uint8_t *>(m.packed);
    k.rowBytes = m.wordsPerRow() * 4;
    k.groups = groups;
    k.scales = rs.scale(r0);
    k.biases = rs.bias(r0);
    k.first = r0;
    k.qPair = x.pairTokens * 128;
    k.dPair = x.pairTokens * 16;
    k.rows = m.rows;
    const int64_t tiles = (t1 - t0 + kTile - 1) / kTile;
    for (int64_t rb = r0; rb < r1; rb += kRowBlock) {
        const int64_t re = std::min(r1, rb + kRowBlock);
        for (int64_t i = 0; i < tiles; ++i) {
            const int64_t a = t0 + (t1 - t0) * i / tiles, b = t0 + (t1 - t0) * (i + 1) / tiles;
            k.q = x.q.data() + a * 128;
            k.d = x.d.data() + a * 16;
            k.xsum = x.xsum.data() + a * groups;
            k.y = y + a * m.rows;
            const int64_t span =
                std::max<int64_t>(2, kSpanBytes / (kBytesPerGroup * (b - a)) & ~int64_t(1));
            switch (b - a) {
            case 1: int8RowBlock<1>(k, rb, re, span, partial); break;
            case 2: int8RowBlock<2>(k, rb, re, span, partial); break;
            case 3: int8RowBlock<3>(k, rb, re, span, partial); break;
            case 4: int8RowBlock<4>(k, rb, re, span, partial); break;
            case 5: int8RowBlock<5>(k, rb, re, span, partial); break;
            case 6: int8RowBlock<6>(k, rb, re, span, partial); break;
            case 7: int8RowBlock<7>(k, rb, re, span, partial); break;
            default: int8RowBlock<8>(k, rb, re, span, partial); break;
            }
        }
    }
}

}  // namespace

SORVIN_AVX2 void matmulAvx2Int8(const QuantizedMatrix &m, const Int8Activations &x, int64_t t0, int64_t t1, float *y,
                                int64_t r0, int64_t r1)
{
    if (streamsPass(m, t1 - t0)) {
        matmulAvx2Int8Stream(m, x, t0, t1, y, r0, r1);
        return;
    }
    thread_local RangeScales rs;
    rs.load(m, r0, r1);
    int8RowTiles(m, x, rs, t0, t1, y, r0, r1);
}

#undef SORVIN_AVX2

namespace {

// The 256-bit int8 kernel exists twice: with the VEX encoding of AVX-VNNI (CPUs without AVX-512)
// and with the EVEX encoding of AVX512-VNNI/VL. A function compiled for one must not contain the
// other's instructions, hence two copies from one text.
#define SORVIN_VNNI256(NAME, TARGET, DPBUSD)                                                              \
    template <int NT>                                                                                     \
    __attribute__((target(TARGET))) inline void NAME##Tile(const uint8_t *bytes, const float *scales,     \
                                                           const Int8Activations &x, int64_t t0,          \
                                                           int64_t groups, __m256 *acc)                   \
    {                                                                                                     \
        const __m256i low = _mm256_set1_epi8(0x0f);                                                       \
        for (int t = 0; t < NT; ++t)                                                                      \
            acc[t] = _mm256_setzero_ps();                                                                 \
        for (int64_t g = 0; g < groups; ++g) {                                                            \
            _mm_prefetch(reinterpret_cast<const char *>(bytes + g * 32 + kPrefetchBytes), _MM_HINT_T0);  \
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes + g * 32));      \
            const __m256i lo = _mm256_and_si256(w, low);                                                  \
            const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(w, 4), low);                            \
            const float s = scales[g];                                                                    \
            for (int t = 0; t < NT; ++t) {                                                                \
                const int8_t *q = x.q.data() + x.pairOffset(t0 + t, g >> 1) + (g & 1) * 32;              \
                __m256i isum = DPBUSD(_mm256_setzero_si256(), lo,                                         \
                                      _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q)));          \
                isum = DPBUSD(isum, hi, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 64)));   \
                const __m256 f = _mm256_mul_ps(_mm256_set1_ps(s),                                         \
                                               _mm256_loadu_ps(x.d.data() + x.scaleOffset(t0 + t, g))); \
                acc[t] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(isum), f, acc[t]);                            \
            }                                                                                             \
        }                                                                                                 \
    }                                                                                                     \
                                                                                                          \
    __attribute__((target(TARGET))) void NAME(const QuantizedMatrix &m, const Int8Activations &x,         \
                                              int64_t t0, int64_t tokens, float *y, int64_t r0,           \
                                              int64_t r1)                                                 \
    {                                                                                                     \
        const int64_t groups = m.groupsPerRow();                                                          \
        RowScratch &rs = scratch(groups);                                                                 \
        for (int64_t r = r0; r < r1; ++r) {                                                               \
            rowScales(m, r, rs.scales.data(), rs.biases.data());                                          \
            const auto *bytes = reinterpret_cast<const uint8_t *>(m.packed + r * m.wordsPerRow());        \
            int64_t t = t0;                                                                               \
            __m256 acc[4];                                                                                \
            for (; t + 4 <= tokens; t += 4) {                                                             \
                NAME##Tile<4>(bytes, rs.scales.data(), x, t, groups, acc);                                \
                for (int i = 0; i < 4; ++i)                                                               \
                    y[(t + i) * m.rows + r] = simd::hsum256(acc[i])                                             \
                        + biasTerm(rs.biases.data(), x.xsum.data() + (t + i) * groups, groups);           \
            }                                                                                             \
            for (; t < tokens; ++t) {                                                                     \
                NAME##Tile<1>(bytes, rs.scales.data(), x, t, groups, acc);                                \
                y[t * m.rows + r] = simd::hsum256(acc[0])                                                       \
                    + biasTerm(rs.biases.data(), x.xsum.data() + t * groups, groups);                     \
            }                                                                                             \
        }                                                                                                 \
    }

SORVIN_VNNI256(matmulVexVnni, "avx2,fma,avxvnni", _mm256_dpbusd_avx_epi32)
SORVIN_VNNI256(matmulEvexVnni256, "avx2,fma,avx512f,avx512vl,avx512bw,avx512vnni", _mm256_dpbusd_epi32)
#undef SORVIN_VNNI256

// ---- int8 path, 512-bit: two groups per step, R rows x T tokens at once ----

#define SORVIN_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx512dq,avx2,fma")))

// Lanes 0-7 take value 0 of a pair, lanes 8-15 value 1.
SORVIN_AVX512 inline __m512 pairBroadcast(const float *p)
{
    const __m512i idx = _mm512_set_epi32(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    return _mm512_permutexvar_ps(idx, _mm512_castps128_ps512(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double *>(p)))));
}

// Rows [r, r + R) for the T tokens from t0, reading each row's codes once for all of them. A
// token's sums are formed by the same operations in the same order whatever T and R are, so a
// token's result never depends on how many share the pass (a verify pass decides exactly what
// single steps would). The biases enter through the group sums of the activations, added into
// the same lanes before the one final sum.
// The scales and biases of a row: floats converted beforehand, or the matrix's own bf16 values
// widened where they are used (no pass over them of their own).
template <class S>
struct RowValues;
template <>
struct RowValues<float> {
    SORVIN_AVX512 static __m512 pair(const float *p) { return pairBroadcast(p); }
    SORVIN_AVX512 static float one(const float *p) { return *p; }
    SORVIN_AVX512 static __m512 sixteen(__mmask16 mask, const float *p) { return _mm512_maskz_loadu_ps(mask, p); }
};
template <>
struct RowValues<uint16_t> {
    // Lanes 0-7 value 0 of the pair, lanes 8-15 value 1: each bf16 into the high half of a lane.
    SORVIN_AVX512 static __m512 pair(const uint16_t *p)
    {
        const __m512i idx = _mm512_set_epi32(0x10000, 0x10000, 0x10000, 0x10000, 0x10000, 0x10000, 0x10000, 0x10000,
                                             0, 0, 0, 0, 0, 0, 0, 0);
        uint32_t both;
        std::memcpy(&both, p, 4);
        return _mm512_castsi512_ps(
            _mm512_maskz_permutexvar_epi16(0xaaaaaaaa, idx, _mm512_castsi128_si512(_mm_cvtsi32_si128(int(both)))));
    }
    SORVIN_AVX512 static float one(const uint16_t *p) { return bf16ToF32(*p); }
    SORVIN_AVX512 static __m512 sixteen(__mmask16 mask, const uint16_t *p)
    {
        return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(mask, p)), 16));
    }
};

template <int R, int T, class S>
SORVIN_AVX512 inline void vnniRows512(const QuantizedMatrix &m, const Int8Activations &x, int64_t t0, float *y,
                                      int64_t r, const S *const *scales, const S *const *biases)
{
    const int64_t groups = m.groupsPerRow(), pairs = groups / 2;
    const __m512i low = _mm512_set1_epi8(0x0f);
    const uint8_t *bytes[R];
    for (int i = 0; i < R; ++i)
        bytes[i] = reinterpret_cast<const uint8_t *>(m.packed + (r + i) * m.wordsPerRow());
    __m512 acc[R][T];
    for (int i = 0; i < R; ++i)
        for (int t = 0; t < T; ++t)
            acc[i][t] = _mm512_setzero_ps();
    for (int64_t p = 0; p < pairs; ++p) {
        // The T tokens' codes and scales of this pair, side by side.
        const int8_t *qp = x.q.data() + x.pairOffset(t0, p);
        const float *dp = x.d.data() + x.scaleOffset(t0, 2 * p);
        for (int i = 0; i < R; ++i) {
            _mm_prefetch(reinterpret_cast<const char *>(bytes[i] + p * 64 + kStreamAhead), _MM_HINT_T1);
            _mm_prefetch(reinterpret_cast<const char *>(bytes[i] + p * 64 + kNearAhead), _MM_HINT_T0);
            const __m512i w = _mm512_loadu_si512(bytes[i] + p * 64);
            const __m512i lo = _mm512_and_si512(w, low);
            const __m512i hi = _mm512_and_si512(_mm512_srli_epi16(w, 4), low);
            const __m512 s = RowValues<S>::pair(scales[i] + 2 * p);
            for (int t = 0; t < T; ++t) {
                const int8_t *qt = qp + t * 128;
                __m512i isum = _mm512_dpbusd_epi32(_mm512_setzero_si512(), lo, _mm512_loadu_si512(qt));
                isum = _mm512_dpbusd_epi32(isum, hi, _mm512_loadu_si512(qt + 64));
                const __m512 dv = _mm512_loadu_ps(dp + t * 16);
                acc[i][t] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(isum), _mm512_mul_ps(s, dv), acc[i][t]);
            }
        }
    }
    if (groups & 1) {
        const int64_t g = groups - 1;
        const __m256i low8 = _mm256_set1_epi8(0x0f);
        for (int i = 0; i < R; ++i) {
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes[i] + g * 32));
            const __m256i lo8 = _mm256_and_si256(w, low8);
            const __m256i hi8 = _mm256_and_si256(_mm256_srli_epi16(w, 4), low8);
            for (int t = 0; t < T; ++t) {
                const int8_t *qt = x.q.data() + x.pairOffset(t0 + t, g >> 1);
                __m256i isum = _mm256_dpbusd_epi32(_mm256_setzero_si256(), lo8,
                                                   _mm256_loadu_si256(reinterpret_cast<const __m256i *>(qt)));
                isum = _mm256_dpbusd_epi32(isum, hi8, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(qt + 64)));
                const __m256 f = _mm256_mul_ps(_mm256_set1_ps(RowValues<S>::one(scales[i] + g)),
                                               _mm256_loadu_ps(x.d.data() + x.scaleOffset(t0 + t, g)));
                acc[i][t] = _mm512_add_ps(acc[i][t], _mm512_zextps256_ps512(_mm256_mul_ps(_mm256_cvtepi32_ps(isum), f)));
            }
        }
    }
    for (int64_t g = 0; g < groups; g += 16) {
        const auto mask = __mmask16(groups - g >= 16 ? 0xffff : (1u << (groups - g)) - 1);
        for (int i = 0; i < R; ++i) {
            const __m512 b = RowValues<S>::sixteen(mask, biases[i] + g);
            for (int t = 0; t < T; ++t)
                acc[i][t] = _mm512_fmadd_ps(b, _mm512_maskz_loadu_ps(mask, x.xsum.data() + (t0 + t) * groups + g),
                                            acc[i][t]);
        }
    }
    for (int i = 0; i < R; ++i)
        for (int t = 0; t < T; ++t)
            y[(t0 + t) * m.rows + r + i] = _mm512_reduce_add_ps(acc[i][t]);
}

// Rows of R at a time for T tokens (R * T accumulators in registers), the rest one by one.
template <int R, int T>
SORVIN_AVX512 void vnniBlock512(const QuantizedMatrix &m, const Int8Activations &x, int64_t t0, float *y, int64_t r0,
                                int64_t r1)
{
    const int64_t groups = m.groupsPerRow();
    if (m.scaleType == DType::BF16) {
        const auto *scales16 = static_cast<const uint16_t *>(m.scales), *biases16 = static_cast<const uint16_t *>(m.biases);
        const uint16_t *scales[R], *biases[R];
        int64_t r = r0;
        for (; r + R <= r1; r += R) {
            for (int i = 0; i < R; ++i) {
                scales[i] = scales16 + (r + i) * groups;
                biases[i] = biases16 + (r + i) * groups;
            }
            vnniRows512<R, T>(m, x, t0, y, r, scales, biases);
        }
        for (; r < r1; ++r) {
            scales[0] = scales16 + r * groups;
            biases[0] = biases16 + r * groups;
            vnniRows512<1, T>(m, x, t0, y, r, scales, biases);
        }
        return;
    }
    thread_local RowScratch rows[R];
    const float *scales[R], *biases[R];
    for (int i = 0; i < R; ++i) {
        rows[i].fit(groups);
        scales[i] = rows[i].scales.data();
        biases[i] = rows[i].biases.data();
    }
    int64_t r = r0;
    for (; r + R <= r1; r += R) {
        for (int i = 0; i < R; ++i)
            rowScales(m, r + i, rows[i].scales.data(), rows[i].biases.data());
        vnniRows512<R, T>(m, x, t0, y, r, scales, biases);
    }
    for (; r < r1; ++r) {
        rowScales(m, r, rows[0].scales.data(), rows[0].biases.data());
        vnniRows512<1, T>(m, x, t0, y, r, scales, biases);
    }
}

}  // namespace

void matmulAvxVnni(const QuantizedMatrix &m, const Int8Activations &x, int64_t t0, int64_t tokens, float *y,
                   int64_t r0, int64_t r1)
{
    if (detectedKernelLevel() >= KernelLevel::Avx512Vnni)
        matmulEvexVnni256(m, x, t0, tokens, y, r0, r1);
    else
        matmulVexVnni(m, x, t0, tokens, y, r0, r1);
}

SORVIN_AVX512 void matmulVnni512(const QuantizedMatrix &m, const Int8Activations &x, int64_t t0, int64_t tokens,
                                 float *y, int64_t r0, int64_t r1)
{
    // Up to 8 tokens at a time; four rows share the pass up to 4 tokens, two up to 8.
    for (int64_t t = t0; t < tokens; t += 8) {
        switch (std::min<int64_t>(tokens - t, 8)) {
        case 1: vnniBlock512<4, 1>(m, x, t, y, r0, r1); break;
        case 2: vnniBlock512<4, 2>(m, x, t, y, r0, r1); break;
        case 3: vnniBlock512<4, 3>(m, x, t, y, r0, r1); break;
        case 4: vnniBlock512<4, 4>(m, x, t, y, r0, r1); break;
        case 5: vnniBlock512<2, 5>(m, x, t, y, r0, r1); break;
        case 6: vnniBlock512<2, 6>(m, x, t, y, r0, r1); break;
        case 7: vnniBlock512<2, 7>(m, x, t, y, r0, r1); break;
        default: vnniBlock512<2, 8>(m, x, t, y, r0, r1); break;
        }
    }
}

}  // namespace sorvin::inference::detail
