#include "inference/core/Int8Matrix.h"

#include "inference/core/Blas.h"
#include "inference/core/Cpu.h"
#include "inference/core/AmxTiles.h"
#include "inference/core/Avx2Int8Dot.h"
#include "inference/core/Half.h"
#include "inference/core/ThreadPool.h"

#include <atomic>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sorvin::inference {

namespace {

constexpr int64_t kBlock = 64;      // inputs per activation scale, and the padding of the inputs
constexpr int64_t kGroup = 16;      // rows per storage group
constexpr int64_t kRowAlign = 32;   // rows padded to pairs of groups (the wide kernel takes two)
constexpr int kPrefetchBytes = 4096;
constexpr int kNarrowLevels = 64;  // activation codes in [-64, 64] for the narrow products
constexpr int64_t kWideTokens = 16;  // passes from this many tokens on go in tiles of 64 rows by 64 tokens

ThreadPool &poolOr(ThreadPool *pool)
{
    return pool ? *pool : ThreadPool::shared();
}

int64_t roundUp(int64_t n, int64_t to)
{
    return (n + to - 1) / to * to;
}

// Offset of (row n of a group, input k) inside the group's codes.
int64_t codeOffset(int64_t n, int64_t k)
{
    return (k / 4) * 64 + n * 4 + (k % 4);
}

void rowToFloat(const void *w, DType type, int64_t row, int64_t cols, float *out)
{
    const std::size_t n = std::size_t(cols), at = std::size_t(row * cols);
    switch (type) {
    case DType::F16: f16ToF32(static_cast<const uint16_t *>(w) + at, out, n); break;
    case DType::BF16: bf16ToF32(static_cast<const uint16_t *>(w) + at, out, n); break;
    default: std::memcpy(out, static_cast<const float *>(w) + at, n * sizeof(float)); break;
    }
}

// One row's codes (+128) at its place in the group: input k at (k / 4) * 64 + k % 4.
inline void roundRowInto(const float *row, int64_t cols, float inv, uint8_t *codes)
{
    for (int64_t k = 0; k < cols; ++k) {
        const int c = int(std::clamp(std::nearbyint(row[k] * inv), -127.0f, 127.0f));
        codes[(k / 4) * 64 + k % 4] = uint8_t(c + 128);
    }
}

void roundRow(const float *row, int64_t cols, float inv, uint8_t *codes)
{
    roundRowInto(row, cols, inv, codes);
}

// The same with the rounding instruction inlined (loading a model rounds every weight).
__attribute__((target("avx2,fma"))) void roundRowAvx2(const float *row, int64_t cols, float inv, uint8_t *codes)
{
    roundRowInto(row, cols, inv, codes);
}

// ---- int8 activations for the dot-product kernels ----

// Per token, per block of 64 inputs: d = max|x| / 127 and codes round(x / d) (zero past the
// inputs); `corrections` holds -128 * (sum of the block's codes), which takes the weights' offset
// of 128 back out of each VNNI sum.
struct Int8Activations {
    int64_t stride = 0, blocks = 0;
    AlignedVector<int8_t> q;
    AlignedVector<float> d;
    AlignedVector<int32_t> corrections;
};

#define SORVIN_AVX2 __attribute__((target("avx2,fma,f16c")))

// One token's blocks (the int8 kernels need AVX2 at least), codes in [-levels, levels]. Ties
// round to even; the inputs past the last are zeros.
SORVIN_AVX2 void roundToken(const float *xt, int64_t cols, int64_t blocks, int levels, int8_t *qt, float *d,
                            int32_t *corrections)
{
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256i lo = _mm256_set1_epi32(-levels), hi = _mm256_set1_epi32(levels);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    alignas(32) float tail[kBlock];
    for (int64_t b = 0; b < blocks; ++b) {
        const int64_t k0 = b * kBlock;
        const float *src = xt + k0;
        if (k0 + kBlock > cols) {
            std::fill(tail, tail + kBlock, 0.0f);
            std::copy(xt + k0, xt + cols, tail);
            src = tail;
        }
        __m256 v[8];
        __m256 amax = _mm256_setzero_ps();
        for (int i = 0; i < 8; ++i) {
            v[i] = _mm256_loadu_ps(src + 8 * i);
            amax = _mm256_max_ps(amax, _mm256_and_ps(v[i], absMask));
        }
        __m128 m4 = _mm_max_ps(_mm256_castps256_ps128(amax), _mm256_extractf128_ps(amax, 1));
        m4 = _mm_max_ps(m4, _mm_movehl_ps(m4, m4));
        m4 = _mm_max_ss(m4, _mm_movehdup_ps(m4));
        const float scale = _mm_cvtss_f32(m4) / float(levels);
        const __m256 inv = _mm256_set1_ps(scale > 0.0f ? 1.0f / scale : 0.0f);
        __m256i c[8];
        __m256i sum = _mm256_setzero_si256();
        for (int i = 0; i < 8; ++i) {
            c[i] = _mm256_min_epi32(hi, _mm256_max_epi32(lo, _mm256_cvtps_epi32(_mm256_mul_ps(v[i], inv))));
            sum = _mm256_add_epi32(sum, c[i]);
        }
        for (int i = 0; i < 8; i += 4) {
            const __m256i p0 = _mm256_packs_epi32(c[i], c[i + 1]), p1 = _mm256_packs_epi32(c[i + 2], c[i + 3]);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(qt + k0 + 8 * i),
                                _mm256_permutevar8x32_epi32(_mm256_packs_epi16(p0, p1), order));
        }
        __m128i s4 = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        s4 = _mm_add_epi32(s4, _mm_shuffle_epi32(s4, 0x4e));
        s4 = _mm_add_epi32(s4, _mm_shuffle_epi32(s4, 0xb1));
        d[b] = scale;
        corrections[b] = -128 * _mm_cvtsi128_si32(s4);
    }
}

void prepareInt8(const float *x, int64_t tokens, int64_t cols, int64_t paddedCols, Int8Activations &a,
                 ThreadPool &pool, int levels = 127)
{
    a.stride = paddedCols;
    a.blocks = paddedCols / kBlock;
    a.q.resize(std::size_t(tokens * paddedCols));
    a.d.resize(std::size_t(tokens * a.blocks));
    a.corrections.resize(std::size_t(tokens * a.blocks));
    auto round = [&](int64_t t0, int64_t t1) {
        for (int64_t t = t0; t < t1; ++t) {
            const std::size_t at = std::size_t(t * a.blocks);
            roundToken(x + t * cols, cols, a.blocks, levels, a.q.data() + t * paddedCols, a.d.data() + at,
                       a.corrections.data() + at);
        }
    };
    if (tokens < kWideTokens)
        round(0, tokens);
    else
        pool.parallelFor(tokens, round, 8);
}

// ---- AVX2: int8 dot products by maddubs ----

// A group's sums of NT tokens times the rows' scales, plus the bias, into y; rows past the matrix
// are not written.
template <int NT>
SORVIN_AVX2 inline void storeGroup(const Int8Matrix &m, const __m256 (&acc)[2][NT], int64_t g, int64_t t0,
                                   const float *bias, float *y)
{
    const int64_t rows = m.rows();
    for (int half = 0; half < 2; ++half) {
        const int64_t n0 = g * kGroup + half * 8;
        if (n0 >= rows)
            break;
        const int valid = int(std::min<int64_t>(8, rows - n0));
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(valid), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256 s = _mm256_loadu_ps(m.scales() + n0);
        const __m256 bv = bias ? _mm256_maskload_ps(bias + n0, mask) : _mm256_setzero_ps();
        for (int t = 0; t < NT; ++t) {
            const __m256 out = _mm256_fmadd_ps(acc[half][t], s, bv);
            float *dst = y + (t0 + t) * rows + n0;
            if (valid == 8)
                _mm256_storeu_ps(dst, out);
            else
                _mm256_maskstore_ps(dst, mask, out);
        }
    }
}

// NT tokens against one group of 16 rows. A 64-byte line holds the 16 rows' codes of four inputs:
// two registers of eight rows each, whose 32-bit lanes meet a broadcast quad of activations. The
// codes lose their offset first (signed operands, so no pair of products saturates) and the sums
// stay int32 through each block of 64 inputs, then take the block's activation scale in f32.
template <int NT>
SORVIN_AVX2 void avx2Group(const Int8Matrix &m, const Int8Activations &a, int64_t g, int64_t t0, const float *bias,
                           float *y)
{
    const int64_t blocks = a.blocks;
    const uint8_t *w = m.groupCodes(g);
    const __m256i offset = _mm256_set1_epi8(char(0x80));
    __m256 acc[2][NT];
    for (int t = 0; t < NT; ++t)
        acc[0][t] = acc[1][t] = _mm256_setzero_ps();
    for (int64_t b = 0; b < blocks; ++b) {
        __m256i sum[2][NT];
        for (int t = 0; t < NT; ++t)
            sum[0][t] = sum[1][t] = _mm256_setzero_si256();
        const int8_t *q[NT];
        for (int t = 0; t < NT; ++t)
            q[t] = a.q.data() + (t0 + t) * a.stride + b * kBlock;
        const uint8_t *line = w + b * 16 * 64;
        for (int kq = 0; kq < 16; ++kq, line += 64) {
            const __m256i w0 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(line)), offset);
            const __m256i w1 =
                _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(line + 32)), offset);
            for (int t = 0; t < NT; ++t) {
                int32_t quad;
                std::memcpy(&quad, q[t] + kq * 4, 4);
                const __m256i xv = _mm256_set1_epi32(quad);
                sum[0][t] = _mm256_add_epi32(sum[0][t], simd::dotS8S8(xv, w0));
                sum[1][t] = _mm256_add_epi32(sum[1][t], simd::dotS8S8(xv, w1));
            }
        }
        for (int t = 0; t < NT; ++t) {
            const __m256 d = _mm256_set1_ps(a.d[std::size_t((t0 + t) * blocks + b)]);
            acc[0][t] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(sum[0][t]), d, acc[0][t]);
            acc[1][t] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(sum[1][t]), d, acc[1][t]);
        }
    }
    storeGroup<NT>(m, acc, g, t0, bias, y);
}

// The same against activations of at most 64 in magnitude: the codes keep their offset of 128 and
// are the unsigned operand as they lie (a pair of products is at most 2 * 255 * 64, within 16
// bits), so no sign step per product; the block's correction takes the offset back out. One half
// of the group (8 rows) at a time, so the NT sums, a line of codes and a broadcast quad stay in
// registers.
template <int NT>
SORVIN_AVX2 void avx2GroupNarrow(const Int8Matrix &m, const Int8Activations &a, int64_t g, int64_t t0,
                                 const float *bias, float *y)
{
    const int64_t blocks = a.blocks;
    const uint8_t *w = m.groupCodes(g);
    const __m256i ones = _mm256_set1_epi16(1);
    __m256 acc[2][NT];
    const int8_t *q[NT];
    for (int t = 0; t < NT; ++t)
        q[t] = a.q.data() + (t0 + t) * a.stride;
    const int halves = g * kGroup + 8 < m.rows() ? 2 : 1;
    for (int half = 0; half < halves; ++half) {
        for (int64_t b = 0; b < blocks; ++b) {
            __m256i sum[NT];
            for (int t = 0; t < NT; ++t)
                sum[t] = _mm256_set1_epi32(a.corrections[std::size_t((t0 + t) * blocks + b)]);
            const uint8_t *line = w + b * 16 * 64 + half * 32;
            const int64_t k0 = b * kBlock;
            for (int kq = 0; kq < 16; ++kq, line += 64) {
                const __m256i codes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(line));
                for (int t = 0; t < NT; ++t) {
                    int32_t quad;
                    std::memcpy(&quad, q[t] + k0 + kq * 4, 4);
                    sum[t] = _mm256_add_epi32(
                        sum[t], _mm256_madd_epi16(_mm256_maddubs_epi16(codes, _mm256_set1_epi32(quad)), ones));
                }
            }
            for (int t = 0; t < NT; ++t) {
                const __m256 d = _mm256_set1_ps(a.d[std::size_t((t0 + t) * blocks + b)]);
                const __m256 part = _mm256_cvtepi32_ps(sum[t]);
                acc[half][t] = b == 0 ? _mm256_mul_ps(part, d) : _mm256_fmadd_ps(part, d, acc[half][t]);
            }
        }
    }
    if (halves == 1)
        for (int t = 0; t < NT; ++t)
            acc[1][t] = _mm256_setzero_ps();
    storeGroup<NT>(m, acc, g, t0, bias, y);
}

// Tokens [t0, t1) against group g, six at a time (the most the registers hold sums for), eight
// for the narrow kernel's half groups.
template <bool Narrow>
void avx2Tokens(const Int8Matrix &m, const Int8Activations &a, int64_t t0, int64_t t1, int64_t g, const float *bias,
                float *y)
{
    if (g * kGroup >= m.rows())
        return;
    auto group = [&]<int NT>(int64_t t) {
        if constexpr (Narrow)
            avx2GroupNarrow<NT>(m, a, g, t, bias, y);
        else
            avx2Group<NT>(m, a, g, t, bias, y);
    };
    int64_t t = t0;
    constexpr int kStep = Narrow ? 8 : 6;
    for (; t + kStep <= t1; t += kStep)
        group.template operator()<kStep>(t);
    if constexpr (kStep == 8) {
        if (t1 - t >= 6) {
            group.template operator()<6>(t);
            t += 6;
        }
    }
    switch (t1 - t) {
    case 5: group.template operator()<5>(t); break;
    case 4: group.template operator()<4>(t); break;
    case 3: group.template operator()<3>(t); break;
    case 2: group.template operator()<2>(t); break;
    case 1: group.template operator()<1>(t); break;
    default: break;
    }
}

// Activations in [-levels, levels]; the narrow kernel takes them from 16 tokens when they are narrow.
void applyAvx2(const Int8Matrix &m, const float *x, int64_t tokens, const float *bias, float *y, ThreadPool &pool,
               int levels)
{
    thread_local Int8Activations callerActivations;
    Int8Activations &a = callerActivations;
    const bool narrow = tokens >= kWideTokens && levels <= kNarrowLevels;
    prepareInt8(x, tokens, m.cols(), m.paddedCols(), a, pool, levels);
    if (tokens < kWideTokens) {
        // Decoding: every row's codes read once for all the tokens.
        pool.parallelFor(m.groups(), [&](int64_t g0, int64_t g1) {
            for (int64_t g = g0; g < g1; ++g)
                avx2Tokens<false>(m, a, 0, tokens, g, bias, y);
        });
        return;
    }
    // Tiles of 4 groups (64 rows) by 64 tokens: both operands of a tile stay in the core's cache
    // while its groups pass over its tokens.
    constexpr int64_t kTileGroups = 4, kTileTokens = 64;
    const int64_t groupTiles = (m.groups() + kTileGroups - 1) / kTileGroups;
    const int64_t tokenTiles = (tokens + kTileTokens - 1) / kTileTokens;
    pool.parallelFor(groupTiles * tokenTiles, [&](int64_t b, int64_t e) {
        for (int64_t task = b; task < e; ++task) {
            const int64_t gt = task / tokenTiles, tt = task % tokenTiles;
            const int64_t t0 = tt * kTileTokens, t1 = std::min(tokens, t0 + kTileTokens);
            for (int64_t g = gt * kTileGroups; g < std::min(m.groups(), (gt + 1) * kTileGroups); ++g) {
                if (narrow)
                    avx2Tokens<true>(m, a, t0, t1, g, bias, y);
                else
                    avx2Tokens<false>(m, a, t0, t1, g, bias, y);
            }
        }
    });
}

#define SORVIN_VNNI512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx2,fma")))

// R groups of 16 rows against NT tokens; every 64-byte line of a group is one step of 16 rows.
template <int R, int NT>
SORVIN_VNNI512 void vnniGroups(const Int8Matrix &m, const Int8Activations &a, int64_t g0, int64_t t0,
                               const float *bias, float *y)
{
    const int64_t blocks = a.blocks;
    const uint8_t *w[R];
    for (int r = 0; r < R; ++r)
        w[r] = m.groupCodes(g0 + r);
    __m512 acc[R][NT];
    for (int r = 0; r < R; ++r)
        for (int t = 0; t < NT; ++t)
            acc[r][t] = _mm512_setzero_ps();
    for (int64_t b = 0; b < blocks; ++b) {
        __m512i sum[R][NT];
        for (int t = 0; t < NT; ++t) {
            const __m512i c = _mm512_set1_epi32(a.corrections[std::size_t((t0 + t) * blocks + b)]);
            for (int r = 0; r < R; ++r)
                sum[r][t] = c;
        }
        const int8_t *q[NT];
        for (int t = 0; t < NT; ++t)
            q[t] = a.q.data() + (t0 + t) * a.stride + b * kBlock;
        for (int kq = 0; kq < 16; ++kq) {
            const int64_t at = (b * 16 + kq) * 64;
            __m512i wv[R];
            for (int r = 0; r < R; ++r) {
                _mm_prefetch(reinterpret_cast<const char *>(w[r] + at + kPrefetchBytes), _MM_HINT_T0);
                wv[r] = _mm512_loadu_si512(w[r] + at);
            }
            for (int t = 0; t < NT; ++t) {
                int32_t quad;
                std::memcpy(&quad, q[t] + kq * 4, 4);
                const __m512i xv = _mm512_set1_epi32(quad);
                for (int r = 0; r < R; ++r)
                    sum[r][t] = _mm512_dpbusd_epi32(sum[r][t], wv[r], xv);
            }
        }
        for (int t = 0; t < NT; ++t) {
            const __m512 d = _mm512_set1_ps(a.d[std::size_t((t0 + t) * blocks + b)]);
            for (int r = 0; r < R; ++r)
                acc[r][t] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(sum[r][t]), d, acc[r][t]);
        }
    }
    for (int r = 0; r < R; ++r) {
        const int64_t n0 = (g0 + r) * kGroup;
        if (n0 >= m.rows())
            break;
        const int valid = int(std::min<int64_t>(kGroup, m.rows() - n0));
        const __mmask16 mask = __mmask16((1u << valid) - 1u);
        const __m512 s = _mm512_loadu_ps(m.scales() + n0);
        const __m512 bv = bias ? _mm512_maskz_loadu_ps(mask, bias + n0) : _mm512_setzero_ps();
        for (int t = 0; t < NT; ++t)
            _mm512_mask_storeu_ps(y + (t0 + t) * m.rows() + n0, mask, _mm512_fmadd_ps(acc[r][t], s, bv));
    }
}

template <int R>
void vnniTokens(const Int8Matrix &m, const Int8Activations &a, int64_t tokens, int64_t g0, const float *bias,
                float *y)
{
    int64_t t = 0;
    for (; t + 2 <= tokens; t += 2)
        vnniGroups<R, 2>(m, a, g0, t, bias, y);
    if (t < tokens)
        vnniGroups<R, 1>(m, a, g0, t, bias, y);
}

void vnni(const Int8Matrix &m, const float *x, int64_t tokens, const float *bias, float *y, ThreadPool *threads)
{
    ThreadPool &pool = poolOr(threads);
    // Thread-locals are not captured: the workers must see the caller's buffer by reference.
    thread_local Int8Activations callerActivations;
    Int8Activations &a = callerActivations;
    prepareInt8(x, tokens, m.cols(), m.paddedCols(), a, pool);
    constexpr int64_t R = 4;
    const int64_t units = (m.groups() + R - 1) / R;
    pool.parallelFor(units, [&](int64_t u0, int64_t u1) {
        for (int64_t u = u0; u < u1; ++u) {
            const int64_t g0 = u * R;
            switch (std::min<int64_t>(R, m.groups() - g0)) {
            case 4: vnniTokens<4>(m, a, tokens, g0, bias, y); break;
            case 3: vnniTokens<3>(m, a, tokens, g0, bias, y); break;
            case 2: vnniTokens<2>(m, a, tokens, g0, bias, y); break;
            default: vnniTokens<1>(m, a, tokens, g0, bias, y); break;
            }
        }
    });
}

// ---- rows widened to f32 for OpenBLAS (CPUs without AVX2; wide products on AVX-512 without AMX) ----

void widened(const Int8Matrix &m, const float *x, int64_t tokens, const float *bias, float *y, ThreadPool *pool)
{
    linearWidened(x, tokens, m.cols(), m.rows(), bias, y,
                  [&](int64_t first, int64_t last, float *out) { m.dequantizeRows(first, last, out); }, &poolOr(pool));
}

// ---- AMX: codes as bf16 tiles ----

#define SORVIN_AMX __attribute__((target("amx-tile,amx-bf16,avx512f,avx512bw,avx512vl,avx512bf16,avx2,fma")))

// Tokens [t0, t0 + 32) as bf16 rows of paddedCols (zeros past the inputs and the tokens).
SORVIN_AMX void activationsToBf16(const float *x, int64_t tokens, int64_t cols, int64_t paddedCols, int64_t t0,
                                  uint16_t *out)
{
    for (int64_t t = t0; t < t0 + 32; ++t) {
        uint16_t *dst = out + t * paddedCols;
        if (t >= tokens) {
            std::memset(dst, 0, std::size_t(paddedCols) * 2);
            continue;
        }
        const float *src = x + t * cols;
        int64_t k = 0;
        for (; k + 32 <= cols; k += 32)
            _mm512_storeu_si512(dst + k, (__m512i)_mm512_cvtne2ps_pbh(_mm512_loadu_ps(src + k + 16),
                                                                      _mm512_loadu_ps(src + k)));
        for (; k < paddedCols; ++k)
            dst[k] = k < cols ? f32ToBf16(src[k]) : 0;
    }
}

// One group's codes as bf16 in the tiles' pair layout: per pair of inputs p, the 16 rows' two
// values side by side (p * 32 + n * 2 + i).
SORVIN_AMX void groupToBf16(const uint8_t *codes, int64_t paddedCols, uint16_t *out)
{
    const __m128i offset = _mm_set1_epi8(char(0x80));
    const __m512i even = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i odd = _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
    for (int64_t kq = 0; kq < paddedCols / 4; ++kq) {
        const uint8_t *src = codes + kq * 64;
        __m512 f[4];
        for (int i = 0; i < 4; ++i) {
            const __m128i c = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16 * i)), offset);
            f[i] = _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(c));  // rows 4i..4i+3, four inputs each
        }
        const __m512i low = (__m512i)_mm512_cvtne2ps_pbh(f[1], f[0]);   // rows 0-7: (pair 0, pair 1) per row
        const __m512i high = (__m512i)_mm512_cvtne2ps_pbh(f[3], f[2]);  // rows 8-15
        _mm512_storeu_si512(out + kq * 64, _mm512_permutex2var_epi32(low, even, high));
        _mm512_storeu_si512(out + kq * 64 + 32, _mm512_permutex2var_epi32(low, odd, high));
    }
}

// Rows [n0, n0 + 32) for tokens [t0, t0 + 32): four 16 x 16 sums, stored straight into y when
// whole, through a buffer at the edges.
SORVIN_AMX void amxBlock(const Int8Matrix &m, const uint16_t *act, const uint16_t *weights, int64_t tokens,
                         int64_t t0, int64_t g0, float *y)
{
    const int64_t P = m.paddedCols(), rows = m.rows();
    const uint16_t *a0 = act + t0 * P, *a1 = a0 + 16 * P;
    const uint16_t *b0 = weights + g0 * P * 16, *b1 = b0 + P * 16;
    _tile_zero(0);
    _tile_zero(1);
    _tile_zero(2);
    _tile_zero(3);
    for (int64_t k = 0; k < P; k += 32) {
        _tile_loadd(4, a0 + k, P * 2);
        _tile_loadd(5, a1 + k, P * 2);
        _tile_loadd(6, b0 + k * 16, 64);
        _tile_loadd(7, b1 + k * 16, 64);
        _tile_dpbf16ps(0, 4, 6);
        _tile_dpbf16ps(1, 4, 7);
        _tile_dpbf16ps(2, 5, 6);
        _tile_dpbf16ps(3, 5, 7);
    }
    alignas(64) float edge[4][256];
    const int64_t n0 = g0 * kGroup;
    const bool wholeRows = n0 + 32 <= rows, wholeTokens = t0 + 32 <= tokens;
    float *dst = y + t0 * rows + n0;
    if (wholeRows && wholeTokens) {
        _tile_stored(0, dst, rows * 4);
        _tile_stored(1, dst + 16, rows * 4);
        _tile_stored(2, dst + 16 * rows, rows * 4);
        _tile_stored(3, dst + 16 * rows + 16, rows * 4);
        return;
    }
    _tile_stored(0, edge[0], 64);
    _tile_stored(1, edge[1], 64);
    _tile_stored(2, edge[2], 64);
    _tile_stored(3, edge[3], 64);
    for (int c = 0; c < 4; ++c) {
        const int64_t tb = t0 + (c / 2) * 16, nb = n0 + (c % 2) * 16;
        for (int64_t t = tb; t < std::min(tokens, tb + 16); ++t)
            for (int64_t n = nb; n < std::min(rows, nb + 16); ++n)
                y[t * rows + n] = edge[c][(t - tb) * 16 + (n - nb)];
    }
}

void amx(const Int8Matrix &m, const float *x, int64_t tokens, const float *bias, float *y, ThreadPool *threads)
{
    ThreadPool &pool = poolOr(threads);
    const int64_t P = m.paddedCols(), rows = m.rows();
    const int64_t tokenBlocks = (tokens + 31) / 32, rowBlocks = m.groups() / 2;
    thread_local std::vector<uint16_t> callerAct, callerWeights;
    std::vector<uint16_t> &act = callerAct, &weights = callerWeights;
    if (act.size() < std::size_t(tokenBlocks * 32 * P))
        act.resize(std::size_t(tokenBlocks * 32 * P));
    if (weights.size() < std::size_t(m.groups() * 16 * P))
        weights.resize(std::size_t(m.groups() * 16 * P));
    // Both operands as bf16 once per product: the codes are exact in bf16, and the conversion is
    // shared by every token.
    pool.parallelFor(tokenBlocks + m.groups(), [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) {
            if (i < tokenBlocks)
                activationsToBf16(x, tokens, m.cols(), P, i * 32, act.data());
            else
                groupToBf16(m.groupCodes(i - tokenBlocks), P, weights.data() + (i - tokenBlocks) * 16 * P);
        }
    });
    // Blocks of 128 rows by 32 tokens; a thread's run of blocks shares its rows' weights, which
    // stay in its cache while the tokens pass.
    constexpr int64_t kRowsPerTask = 4;  // pairs of groups
    const int64_t rowTasks = (rowBlocks + kRowsPerTask - 1) / kRowsPerTask;
    pool.parallelFor(rowTasks * tokenBlocks, [&](int64_t b, int64_t e) {
        detail::configureTiles();
        for (int64_t task = b; task < e; ++task) {
            const int64_t rt = task / tokenBlocks, tb = task % tokenBlocks;
            const int64_t p0 = rt * kRowsPerTask, p1 = std::min(rowBlocks, p0 + kRowsPerTask);
            for (int64_t p = p0; p < p1; ++p)
                amxBlock(m, act.data(), weights.data(), tokens, tb * 32, 2 * p, y);
            const int64_t n0 = p0 * 32, n1 = std::min(rows, p1 * 32);
            const float *s = m.scales();
            for (int64_t t = tb * 32; t < std::min(tokens, tb * 32 + 32); ++t) {
                float *row = y + t * rows;
                if (bias)
                    for (int64_t n = n0; n < n1; ++n)
                        row[n] = row[n] * s[n] + bias[n];
                else
                    for (int64_t n = n0; n < n1; ++n)
                        row[n] *= s[n];
            }
        }
    });
}

}  // namespace

Int8Matrix Int8Matrix::quantize(const void *w, DType type, int64_t rows, int64_t cols, ThreadPool *pool)
{
    Int8Matrix m;
    if (rows <= 0 || cols <= 0)
        return m;
    m.m_rows = rows;
    m.m_cols = cols;
    m.m_paddedCols = roundUp(cols, kBlock);
    m.m_groups = roundUp(rows, kRowAlign) / kGroup;
    m.m_codes.assign(std::size_t(m.m_groups * kGroup * m.m_paddedCols), 0x80);
    m.m_scales.assign(std::size_t(m.m_groups * kGroup), 0.0f);
    const bool vector = activeKernelLevel() >= KernelLevel::Avx2;
    std::atomic<bool> notNumbers{false};
    poolOr(pool).parallelFor(rows, [&](int64_t r0, int64_t r1) {
        thread_local std::vector<float> row;
        row.resize(std::size_t(cols));
        for (int64_t r = r0; r < r1; ++r) {
            rowToFloat(w, type, r, cols, row.data());
            float amax = 0.0f;
            for (float v : row)
                amax = std::max(amax, std::fabs(v));
            if (!std::isfinite(amax) || !std::all_of(row.begin(), row.end(), [](float v) { return std::isfinite(v); })) {
                // Left as zeros: rounding a NaN to an integer is undefined, and the matrix is refused.
                notNumbers.store(true, std::memory_order_relaxed);
                continue;
            }
            const float scale = amax / 127.0f;
            const float inv = scale > 0.0f ? 1.0f / scale : 0.0f;
            m.m_scales[std::size_t(r)] = scale;
            uint8_t *codes = m.m_codes.data() + (r / kGroup) * m.m_paddedCols * kGroup + (r % kGroup) * 4;
            if (vector)
                roundRowAvx2(row.data(), cols, inv, codes);
            else
                roundRow(row.data(), cols, inv, codes);
        }
    }, 16);
    m.m_heldNotNumbers = notNumbers.load();
    return m;
}

int64_t Int8Matrix::bytes() const
{
    return int64_t(m_codes.size()) + int64_t(m_scales.size() * sizeof(float));
}

int Int8Matrix::code(int64_t row, int64_t col) const
{
    return int(groupCodes(row / kGroup)[codeOffset(row % kGroup, col)]) - 128;
}

void Int8Matrix::dequantizeRows(int64_t first, int64_t last, float *out) const
{
    for (int64_t r = first; r < last; ++r) {
        const uint8_t *codes = groupCodes(r / kGroup);
        const int64_t n = r % kGroup;
        const float s = m_scales[std::size_t(r)];
        float *dst = out + (r - first) * m_cols;
        for (int64_t k = 0; k < m_cols; ++k)
            dst[k] = float(int(codes[codeOffset(n, k)]) - 128) * s;
    }
}

void Int8Matrix::applyReference(const float *x, int64_t tokens, const float *bias, float *y) const
{
    std::vector<float> row(static_cast<std::size_t>(m_cols));
    for (int64_t r = 0; r < m_rows; ++r) {
        dequantizeRows(r, r + 1, row.data());
        for (int64_t t = 0; t < tokens; ++t) {
            double acc = bias ? bias[r] : 0.0;
            for (int64_t k = 0; k < m_cols; ++k)
                acc += double(row[std::size_t(k)]) * x[t * m_cols + k];
            y[t * m_rows + r] = float(acc);
        }
    }
}

namespace {

// ---- the table: each kernel beside its reference ----

void avx2Wide(const Int8Matrix &m, const float *x, int64_t tokens, const float *bias, float *y, ThreadPool *pool)
{
    applyAvx2(m, x, tokens, bias, y, poolOr(pool), 127);
}

void avx2Narrow(const Int8Matrix &m, const float *x, int64_t tokens, const float *bias, float *y, ThreadPool *pool)
{
    applyAvx2(m, x, tokens, bias, y, poolOr(pool), kNarrowLevels);
}

void exactReference(const Int8Matrix &m, const float *x, int64_t tokens, const float *bias, float *y, ThreadPool *)
{
    m.applyReference(x, tokens, bias, y);
}

// Each token's activations as a kernel rounds them (zeros past the inputs), then the exact
// product with the codes, times the row's scale, plus the bias.
template <class Round>
void roundedReference(const Int8Matrix &m, const float *x, int64_t tokens, const float *bias, float *y, Round round)
{
    const int64_t cols = m.cols(), padded = m.paddedCols();
    std::vector<float> xt(static_cast<std::size_t>(padded));
    for (int64_t t = 0; t < tokens; ++t) {
        std::fill(xt.begin(), xt.end(), 0.0f);
        std::copy(x + t * cols, x + (t + 1) * cols, xt.begin());
        round(xt.data(), padded);
        for (int64_t r = 0; r < m.rows(); ++r) {
            double acc = 0.0;
            for (int64_t k = 0; k < cols; ++k)
                acc += double(m.code(r, k)) * double(xt[std::size_t(k)]);
            y[t * m.rows() + r] = float(acc * double(m.scale(r)) + (bias ? double(bias[r]) : 0.0));
        }
    }
}

// Per block of 64 inputs d = max|x| / levels and codes round-to-even(x / d) in [-levels, levels],
// taken in float as the kernels take them; each value becomes code * d.
void roundToBlocks(float *x, int64_t n, int levels)
{
    for (int64_t b = 0; b < n; b += kBlock) {
        float amax = 0.0f;
        for (int64_t k = b; k < b + kBlock; ++k)
            amax = std::max(amax, std::fabs(x[k]));
        const float d = amax / float(levels);
        const float inv = d > 0.0f ? 1.0f / d : 0.0f;
        for (int64_t k = b; k < b + kBlock; ++k)
            x[k] = std::clamp(std::nearbyint(x[k] * inv), float(-levels), float(levels)) * d;
    }
}

void int8Reference(const Int8Matrix &m, const float *x, int64_t tokens, const float *bias, float *y, ThreadPool *)
{
    roundedReference(m, x, tokens, bias, y, [](float *v, int64_t n) { roundToBlocks(v, n, 127); });
}

void narrowReference(const Int8Matrix &m, const float *x, int64_t tokens, const float *bias, float *y, ThreadPool *)
{
    roundedReference(m, x, tokens, bias, y, [](float *v, int64_t n) { roundToBlocks(v, n, kNarrowLevels); });
}

// The tiles take the activations as bf16 (rounded to nearest even) and the codes exactly.
void bf16Reference(const Int8Matrix &m, const float *x, int64_t tokens, const float *bias, float *y, ThreadPool *)
{
    roundedReference(m, x, tokens, bias, y, [](float *v, int64_t n) {
        for (int64_t k = 0; k < n; ++k)
            v[k] = bf16ToF32(f32ToBf16(v[k]));
    });
}

// AVX-512 CPUs without the tiles give passes of 16 tokens and more to OpenBLAS rather than to the
// 256-bit kernels.
const Int8Kernel kKernels[] = {
    {.name = "rows widened to f32 (OpenBLAS)", .level = KernelLevel::Scalar, .exact = true, .run = widened,
     .reference = exactReference},
    {.name = "avx2 int8 (maddubs)", .level = KernelLevel::Avx2, .topLevel = KernelLevel::AvxVnni, .run = avx2Wide,
     .reference = int8Reference},
    {.name = "avx2 int8 (maddubs, activations in [-64, 64])", .level = KernelLevel::Avx2,
     .topLevel = KernelLevel::AvxVnni, .minTokens = kWideTokens, .narrowActivations = true, .run = avx2Narrow,
     .reference = narrowReference},
    {.name = "avx512-vnni int8", .level = KernelLevel::Avx512Vnni, .maxTokens = kWideTokens - 1, .run = vnni,
     .reference = int8Reference},
    {.name = "amx bf16 tiles", .level = KernelLevel::Avx512Vnni, .amxTiles = true, .minTokens = kWideTokens,
     .run = amx, .reference = bf16Reference},
};

}  // namespace

bool Int8Kernel::runsHere() const
{
    return level <= activeKernelLevel() && (!amxTiles || amxAvailable());
}

std::span<const Int8Kernel> Int8Matrix::kernels()
{
    return kKernels;
}

const Int8Kernel &Int8Matrix::kernelFor(int64_t tokens, bool narrowWide, KernelOffer offer)
{
    return chooseKernel(kernels(), offer, tokens, [&](const Int8Kernel &k) { return narrowWide || !k.narrowActivations; });
}

const Int8Kernel &Int8Matrix::kernelFor(int64_t tokens, bool narrowWide)
{
    return kernelFor(tokens, narrowWide, {activeKernelLevel(), amxAvailable()});
}

void Int8Matrix::apply(const float *x, int64_t tokens, const float *bias, float *y, ThreadPool *pool) const
{
    if (tokens > 0 && m_rows > 0)
        kernelFor(tokens, m_narrowWide).run(*this, x, tokens, bias, y, pool);
}

}  // namespace sorvin::inference
