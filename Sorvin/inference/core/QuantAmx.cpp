// The matrix-matrix path on AMX int8 tiles. The 4-bit codes widen exactly to bytes; the
// activations are rounded to int8 with one scale per token and group of 64, so one tile product
// is one group: its integer sums are scaled in f32 by the weight's and the activation's scale.
// The weights are the products' first operand, 16 rows of 64 codes as they lie in the matrix, so
// widening them needs no transposition; the activations, prepared once per product, take the
// transposed layout of the second operand. A result tile is 16 weight rows by 16 tokens.
// The affine bias enters through the activations' group sums: per chunk of 8 groups one bf16 tile
// product of the biases against the sums, each split into a high and a low bf16 part (about 16
// bits of either), so scaling a group costs three vector operations per row instead of four.

#include "inference/core/QuantKernels.h"

#include "inference/core/AmxTiles.h"
#include "inference/core/Half.h"
#include "inference/core/ThreadPool.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace sorvin::inference::detail {

namespace {

#define SORVIN_AMX8 \
    __attribute__((target("amx-tile,amx-int8,amx-bf16,avx512f,avx512bw,avx512vl,avx512dq,avx512bf16,avx2,fma,f16c")))

constexpr int64_t kGroup = 64;
// Rows of weights whose widened codes and partial sums one thread keeps at a time, groups per
// chunk of inputs, token tiles per block: a chunk's codes (128 rows x 512) and a block's
// activations for that chunk (512 tokens x 512) stay in the core's second-level cache.
constexpr int64_t kRows = 128, kChunkGroups = 8, kBlockTiles = 32;
// Per block of 16 rows: the chunk's scales (8 a row) and the bias tile (32 bf16 a row).
constexpr int64_t kScaleBlock = 16 * kChunkGroups, kBiasBlock = 16 * 32;

// x as a high and a low bf16 part, x = hi + lo to about 16 bits.
inline void splitBf16(float x, uint16_t &hi, uint16_t &lo)
{
    hi = f32ToBf16(x);
    lo = f32ToBf16(x - bf16ToF32(hi));
}

float scaleAt(const void *p, DType type, int64_t i)
{
    switch (type) {
    case DType::F32: return static_cast<const float *>(p)[i];
    case DType::F16: return f16ToF32(static_cast<const uint16_t *>(p)[i]);
    default: return bf16ToF32(static_cast<const uint16_t *>(p)[i]);
    }
}

// The 64 codes of one group of one row (32 packed bytes) as bytes in natural order.
SORVIN_AMX8 inline __m512i widenGroup(const uint8_t *packed)
{
    const __m512i v = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(packed)));
    const __m512i lo = _mm512_and_si512(v, _mm512_set1_epi16(0x000f));
    const __m512i hi = _mm512_and_si512(_mm512_slli_epi16(v, 4), _mm512_set1_epi16(0x0f00));
    return _mm512_or_si512(lo, hi);
}

// r[n] holds 16 dwords of row n; afterwards r[k] holds dword k of every row.
SORVIN_AMX8 inline void transpose16(__m512i *r)
{
    __m512 t[16], u[16];
    for (int i = 0; i < 16; i += 2) {
        t[i] = _mm512_unpacklo_ps(_mm512_castsi512_ps(r[i]), _mm512_castsi512_ps(r[i + 1]));
        t[i + 1] = _mm512_unpackhi_ps(_mm512_castsi512_ps(r[i]), _mm512_castsi512_ps(r[i + 1]));
    }
    for (int i = 0; i < 16; i += 4) {
        u[i] = _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(t[i]), _mm512_castps_pd(t[i + 2])));
        u[i + 1] = _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(t[i]), _mm512_castps_pd(t[i + 2])));
        u[i + 2] = _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(t[i + 1]), _mm512_castps_pd(t[i + 3])));
        u[i + 3] = _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(t[i + 1]), _mm512_castps_pd(t[i + 3])));
    }
    // u[4b + c]: 128-bit lane j holds column 4j + c of rows 4b .. 4b+3.
    for (int c = 0; c < 4; ++c) {
        t[c] = _mm512_shuffle_f32x4(u[c], u[4 + c], 0x88);
        t[4 + c] = _mm512_shuffle_f32x4(u[c], u[4 + c], 0xdd);
        t[8 + c] = _mm512_shuffle_f32x4(u[8 + c], u[12 + c], 0x88);
        t[12 + c] = _mm512_shuffle_f32x4(u[8 + c], u[12 + c], 0xdd);
    }
    for (int c = 0; c < 8; ++c) {
        r[c] = _mm512_castps_si512(_mm512_shuffle_f32x4(t[c], t[8 + c], 0x88));
        r[8 + c] = _mm512_castps_si512(_mm512_shuffle_f32x4(t[c], t[8 + c], 0xdd));
    }
}

// Rows [row, row + 16), groups [g0, g0 + n) as first operands: per group one tile, row i the
// row's 64 codes. Per row its groups' scales as floats (8 a row), and its biases as one row of
// the bias tile: per group the high part twice (meeting the high and low parts of the sum), then
// the low part twice.
SORVIN_AMX8 void widenBlock(const QuantizedMatrix &m, int64_t row, int64_t g0, int64_t n, uint8_t *codes,
                            float *scales, uint16_t *biases)
{
    const int64_t groups = m.groupsPerRow();
    const auto *bytes = reinterpret_cast<const uint8_t *>(m.packed);
    const int64_t rowBytes = m.wordsPerRow() * 4;
    const auto mask = __mmask8((1u << n) - 1);
    const __m512i pairs = _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
    for (int64_t i = 0; i < 16; ++i) {
        const uint8_t *src = bytes + (row + i) * rowBytes + g0 * 32;
        for (int64_t g = 0; g < n; ++g)
            _mm512_storeu_si512(codes + g * 1024 + i * 64, widenGroup(src + g * 32));
        const int64_t first = (row + i) * groups + g0;
        __m256 scale, bias;
        if (m.scaleType == DType::BF16) {
            const auto *s16 = static_cast<const uint16_t *>(m.scales), *b16 = static_cast<const uint16_t *>(m.biases);
            scale = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(_mm_maskz_loadu_epi16(mask, s16 + first)), 16));
            bias = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(_mm_maskz_loadu_epi16(mask, b16 + first)), 16));
        } else {
            alignas(32) float s[8] = {}, b[8] = {};
            for (int64_t g = 0; g < n; ++g) {
                s[g] = scaleAt(m.scales, m.scaleType, first + g);
                b[g] = scaleAt(m.biases, m.scaleType, first + g);
            }
            scale = _mm256_load_ps(s);
            bias = _mm256_load_ps(b);
        }
        _mm256_storeu_ps(scales + i * kChunkGroups, scale);
        const __m256i hi = _mm256_cvtepu16_epi32((__m128i)_mm256_cvtneps_pbh(bias));
        const __m256 rest = _mm256_sub_ps(bias, _mm256_castsi256_ps(_mm256_slli_epi32(hi, 16)));
        const __m256i lo = _mm256_cvtepu16_epi32((__m128i)_mm256_cvtneps_pbh(rest));
        const __m512i hiTwice = _mm512_zextsi256_si512(_mm256_or_si256(hi, _mm256_slli_epi32(hi, 16)));
        const __m512i loTwice = _mm512_zextsi256_si512(_mm256_or_si256(lo, _mm256_slli_epi32(lo, 16)));
        _mm512_storeu_si512(biases + i * 32, _mm512_permutex2var_epi32(hiTwice, pairs, loTwice));
    }
}

// part[i] (token tile of weight row i) += the group's integer sums c[i], scaled by the row's
// scale and each token's.
SORVIN_AMX8 inline void addGroup(const int32_t *c, const float *scales, const float *d, float *part)
{
    const __m512 dv = _mm512_loadu_ps(d);
    for (int i = 0; i < 16; ++i) {
        const __m512 v = _mm512_cvtepi32_ps(_mm512_load_si512(c + i * 16));
        _mm512_storeu_ps(part + i * 16, _mm512_fmadd_ps(v, _mm512_mul_ps(_mm512_set1_ps(scales[i * kChunkGroups]), dv),
                                                        _mm512_loadu_ps(part + i * 16)));
    }
}

// The chunk's groups for NT token tiles (from tile `tile`) and NB row blocks: each group's
// operands are loaded once for all NT x NB products. part[i][j] holds token tile i x row block j.
template <int NT, int NB>
SORVIN_AMX8 void chunkStep(const Int8Rows &x, int64_t tile, int64_t chunk, int64_t n, const uint8_t *codes,
                           const float *scales, const uint16_t *biases, float *const (&part)[2][2], bool first)
{
    alignas(64) int32_t sums[4][256];
    const int64_t groups = x.groups, g0 = chunk * kChunkGroups;
    // The bias term first: it starts the sums (first chunk) or is added to them.
    _tile_loadd(0, biases, 64);
    if constexpr (NB > 1)
        _tile_loadd(1, biases + kBiasBlock, 64);
    _tile_loadd(2, x.sums.data() + (tile * x.chunks + chunk) * 512, 64);
    if constexpr (NT > 1)
        _tile_loadd(3, x.sums.data() + ((tile + 1) * x.chunks + chunk) * 512, 64);
    _tile_zero(4);
    _tile_dpbf16ps(4, 0, 2);
    _tile_stored(4, sums[0], 64);
    if constexpr (NB > 1) {
        _tile_zero(5);
        _tile_dpbf16ps(5, 1, 2);
        _tile_stored(5, sums[1], 64);
    }
    if constexpr (NT > 1) {
        _tile_zero(6);
        _tile_dpbf16ps(6, 0, 3);
        _tile_stored(6, sums[2], 64);
    }
    if constexpr (NT > 1 && NB > 1) {
        _tile_zero(7);
        _tile_dpbf16ps(7, 1, 3);
        _tile_stored(7, sums[3], 64);
    }
    for (int i = 0; i < NT; ++i) {
        for (int j = 0; j < NB; ++j) {
            const auto *bias = reinterpret_cast<const float *>(sums[2 * i + j]);
            float *p = part[i][j];
            for (int t = 0; t < 16; ++t) {
                const __m512 b = _mm512_load_ps(bias + t * 16);
                _mm512_storeu_ps(p + t * 16, first ? b : _mm512_add_ps(b, _mm512_loadu_ps(p + t * 16)));
            }
        }
    }
    const int8_t *a = x.q.data() + (tile * groups + g0) * 1024;
    const float *d = x.d.data() + (tile * groups + g0) * 16;
    const int64_t nextTile = groups * 1024;
    for (int64_t g = 0; g < n; ++g) {
        const uint8_t *w = codes + g * 1024;
        _tile_loadd(0, w, 64);
        if constexpr (NB > 1)
            _tile_loadd(1, w + kChunkGroups * 1024, 64);
        _tile_loadd(2, a + g * 1024, 64);
        if constexpr (NT > 1)
            _tile_loadd(3, a + nextTile + g * 1024, 64);
        _tile_zero(4);
        _tile_dpbusd(4, 0, 2);
        if constexpr (NB > 1) {
            _tile_zero(5);
            _tile_dpbusd(5, 1, 2);
        }
        if constexpr (NT > 1) {
            _tile_zero(6);
            _tile_dpbusd(6, 0, 3);
        }
        if constexpr (NT > 1 && NB > 1) {
            _tile_zero(7);
            _tile_dpbusd(7, 1, 3);
        }
        const float *s = scales + g;
        _tile_stored(4, sums[0], 64);
        addGroup(sums[0], s, d + g * 16, part[0][0]);
        if constexpr (NB > 1) {
            _tile_stored(5, sums[1], 64);
            addGroup(sums[1], s + kScaleBlock, d + g * 16, part[0][1]);
        }
        if constexpr (NT > 1) {
            _tile_stored(6, sums[2], 64);
            addGroup(sums[2], s, d + groups * 16 + g * 16, part[1][0]);
        }
        if constexpr (NT > 1 && NB > 1) {
            _tile_stored(7, sums[3], 64);
            addGroup(sums[3], s + kScaleBlock, d + groups * 16 + g * 16, part[1][1]);
        }
    }
}

// One token's codes, scales and split sums, each where its tile expects it: a code in its group's
// tile at row (input / 4), dword (token % 16); a sum pair (high, low) as dword (token % 16) of
// its chunk's rows 2j and 2j + 1.
SORVIN_AMX8 void quantizeRow(const float *xt, int64_t groups, int8_t *q, float *d, uint16_t *sums)
{
    for (int64_t g = 0; g < groups; ++g) {
        __m512 v[4];
        __m512 amax = _mm512_setzero_ps();
        for (int i = 0; i < 4; ++i) {
            v[i] = _mm512_loadu_ps(xt + g * kGroup + 16 * i);
            amax = _mm512_max_ps(amax, _mm512_abs_ps(v[i]));
        }
        const float scale = _mm512_reduce_max_ps(amax) / 127.0f;
        const __m512 inv = _mm512_set1_ps(scale > 0.0f ? 1.0f / scale : 0.0f);
        d[g * 16] = scale;
        uint16_t hi, lo;
        splitBf16(_mm512_reduce_add_ps(_mm512_add_ps(_mm512_add_ps(v[0], v[1]), _mm512_add_ps(v[2], v[3]))), hi, lo);
        uint16_t *pair = sums + (g / kChunkGroups) * 512 + (g % kChunkGroups) * 64;
        pair[0] = pair[32] = hi;
        pair[1] = pair[33] = lo;
        alignas(64) int8_t codes[kGroup];
        for (int i = 0; i < 4; ++i) {
            // Rounds to nearest even, as the other int8 paths do.
            _mm_store_si128(reinterpret_cast<__m128i *>(codes + 16 * i),
                            _mm512_cvtsepi32_epi8(_mm512_cvtps_epi32(_mm512_mul_ps(v[i], inv))));
        }
        int8_t *tile = q + g * 1024;
        for (int k = 0; k < 16; ++k)
            std::memcpy(tile + k * 64, codes + 4 * k, 4);
    }
}

}  // namespace

void prepareInt8Rows(const QuantizedMatrix &m, const float *x, int64_t tokens, Int8Rows &out)
{
    out.cols = m.cols;
    out.groups = m.groupsPerRow();
    out.tokens = tokens;
    out.padded = (tokens + 15) / 16 * 16;
    out.chunks = (out.groups + kChunkGroups - 1) / kChunkGroups;
    const int64_t tiles = out.padded / 16;
    if (out.q.size() < std::size_t(out.padded * out.groups * kGroup))
        out.q.resize(std::size_t(out.padded * out.groups * kGroup));
    if (out.d.size() < std::size_t(out.padded * out.groups))
        out.d.resize(std::size_t(out.padded * out.groups));
    if (out.sums.size() < std::size_t(tiles * out.chunks * 512))
        out.sums.resize(std::size_t(tiles * out.chunks * 512));
    // The groups past the last of a chunk add nothing.
    if (out.groups % kChunkGroups) {
        for (int64_t tile = 0; tile < tiles; ++tile) {
            uint16_t *last = out.sums.data() + (tile * out.chunks + out.chunks - 1) * 512;
            std::fill(last + (out.groups % kChunkGroups) * 64, last + 512, uint16_t(0));
        }
    }
    ThreadPool::shared().parallelFor(out.padded, [&](int64_t first, int64_t last) {
        for (int64_t t = first; t < last; ++t) {
            const int64_t tile = t / 16, lane = t % 16;
            int8_t *q = out.q.data() + tile * out.groups * 1024 + lane * 4;
            float *d = out.d.data() + tile * out.groups * 16 + lane;
            uint16_t *sums = out.sums.data() + tile * out.chunks * 512 + lane * 2;
            if (t < tokens) {
                quantizeRow(x + t * out.cols, out.groups, q, d, sums);
                continue;
            }
            for (int64_t g = 0; g < out.groups; ++g) {
                for (int k = 0; k < 16; ++k)
                    std::memset(q + g * 1024 + k * 64, 0, 4);
                d[g * 16] = 0.0f;
                uint16_t *pair = sums + (g / kChunkGroups) * 512 + (g % kChunkGroups) * 64;
                pair[0] = pair[1] = pair[32] = pair[33] = 0;
            }
        }
    }, 4);
}

// Loop order, for the rows of one thread: blocks of up to 128 rows; blocks of up to 32 token
// tiles; chunks of 8 groups, whose codes are widened once; pairs of token tiles; pairs of 16-row
// blocks; groups. Sums wait in f32 between chunks.
SORVIN_AMX8 void matmulAmxInt8(const QuantizedMatrix &m, const Int8Rows &x, float *y, int64_t r0, int64_t r1)
{
    configureTiles();
    const int64_t groups = m.groupsPerRow();
    const int64_t tiles = x.padded / 16;
    thread_local std::vector<uint8_t> codes;
    thread_local std::vector<float> scales, partial;
    thread_local std::vector<uint16_t> biases;
    if (codes.size() < std::size_t(kRows / 16 * kChunkGroups * 1024)) {
        codes.resize(std::size_t(kRows / 16 * kChunkGroups * 1024));
        scales.resize(std::size_t(kRows / 16 * kScaleBlock));
        biases.resize(std::size_t(kRows / 16 * kBiasBlock));
        partial.resize(std::size_t(kRows / 16 * kBlockTiles * 256));
    }
    for (int64_t rb0 = r0; rb0 < r1; rb0 += kRows) {
        const int64_t blocks = std::min(kRows, r1 - rb0) / 16;
        for (int64_t tile0 = 0; tile0 < tiles; tile0 += kBlockTiles) {
            const int64_t blockTiles = std::min(kBlockTiles, tiles - tile0);
            for (int64_t chunk = 0; chunk * kChunkGroups < groups; ++chunk) {
                const int64_t g0 = chunk * kChunkGroups, n = std::min(kChunkGroups, groups - g0);
                const bool first = chunk == 0;
                for (int64_t b = 0; b < blocks; ++b)
                    widenBlock(m, rb0 + b * 16, g0, n, codes.data() + b * kChunkGroups * 1024,
                               scales.data() + b * kScaleBlock, biases.data() + b * kBiasBlock);
                for (int64_t tile = 0; tile < blockTiles; tile += 2) {
                    const bool twoTiles = tile + 1 < blockTiles;
                    for (int64_t b = 0; b < blocks; b += 2) {
                        const bool twoBlocks = b + 1 < blocks;
                        auto at = [&](int64_t i, int64_t j) {
                            return partial.data() + ((b + j) * kBlockTiles + tile + i) * 256;
                        };
                        float *const part[2][2] = {{at(0, 0), at(0, 1)}, {at(1, 0), at(1, 1)}};
                        const uint8_t *w = codes.data() + b * kChunkGroups * 1024;
                        const float *s = scales.data() + b * kScaleBlock;
                        const uint16_t *bias = biases.data() + b * kBiasBlock;
                        const int64_t t = tile0 + tile;
                        if (twoTiles && twoBlocks)
                            chunkStep<2, 2>(x, t, chunk, n, w, s, bias, part, first);
                        else if (twoTiles)
                            chunkStep<2, 1>(x, t, chunk, n, w, s, bias, part, first);
                        else if (twoBlocks)
                            chunkStep<1, 2>(x, t, chunk, n, w, s, bias, part, first);
                        else
                            chunkStep<1, 1>(x, t, chunk, n, w, s, bias, part, first);
                    }
                }
            }
            // A result tile is 16 rows by 16 tokens: transposed on the way out.
            for (int64_t tile = 0; tile < blockTiles; ++tile) {
                const int64_t t0 = (tile0 + tile) * 16;
                const int64_t valid = std::min<int64_t>(16, x.tokens - t0);
                for (int64_t b = 0; b < blocks; ++b) {
                    const float *part = partial.data() + (b * kBlockTiles + tile) * 256;
                    __m512i r[16];
                    for (int i = 0; i < 16; ++i)
                        r[i] = _mm512_loadu_si512(part + i * 16);
                    transpose16(r);
                    for (int64_t t = 0; t < valid; ++t)
                        _mm512_storeu_si512(y + (t0 + t) * m.rows + rb0 + b * 16, r[t]);
                }
            }
        }
    }
}

}  // namespace sorvin::inference::detail
