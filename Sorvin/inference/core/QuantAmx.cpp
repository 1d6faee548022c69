// The matrix-matrix path on AMX tiles: weights dequantised to bf16 once per block of 32 rows,
// activations rounded to bf16 in the tiles' pair layout, products accumulated in f32.

#include "inference/core/QuantKernels.h"

#include "inference/core/AmxTiles.h"
#include "inference/core/Half.h"
#include "inference/core/ThreadPool.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace sorvin::inference::detail {

namespace {

#define SORVIN_AMX __attribute__((target("amx-tile,amx-bf16,avx512f,avx512bw,avx512vl,avx512bf16,avx2,fma")))

SORVIN_AMX inline __m512 dequant16(__m128i codes16, __m512 s, __m512 b)
{
    return _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(codes16)), s, b);
}

// `groups` groups of 64 codes starting at m.packed, as bf16 in natural order.
SORVIN_AMX void dequantizeGroups(const QuantizedMatrix &m, const float *scales, const float *biases, int64_t groups,
                                 uint16_t *out)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(m.packed);
    const __m256i low = _mm256_set1_epi8(0x0f);
    for (int64_t g = 0; g < groups; ++g) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes + g * 32));
        const __m256i lo = _mm256_and_si256(w, low);
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(w, 4), low);
        const __m256i ul = _mm256_unpacklo_epi8(lo, hi);
        const __m256i uh = _mm256_unpackhi_epi8(lo, hi);
        const __m256i first = _mm256_permute2x128_si256(ul, uh, 0x20);   // codes 0..31
        const __m256i second = _mm256_permute2x128_si256(ul, uh, 0x31);  // codes 32..63
        const __m512 s = _mm512_set1_ps(scales[g]);
        const __m512 b = _mm512_set1_ps(biases[g]);
        const __m512 f0 = dequant16(_mm256_castsi256_si128(first), s, b);
        const __m512 f1 = dequant16(_mm256_extracti128_si256(first, 1), s, b);
        const __m512 f2 = dequant16(_mm256_castsi256_si128(second), s, b);
        const __m512 f3 = dequant16(_mm256_extracti128_si256(second, 1), s, b);
        _mm512_storeu_si512(out + g * 64, (__m512i)_mm512_cvtne2ps_pbh(f1, f0));
        _mm512_storeu_si512(out + g * 64 + 32, (__m512i)_mm512_cvtne2ps_pbh(f3, f2));
    }
}

}  // namespace

void prepareBf16(const QuantizedMatrix &m, const float *x, int64_t tokens, Bf16Activations &out)
{
    out.cols = m.cols;
    out.tiles = (tokens + 15) / 16;
    const std::size_t need = std::size_t(out.tiles * 16 * m.cols);
    if (out.pairs.size() < need)
        out.pairs.resize(need);
    // Tile layout: per 16 tokens, per pair of inputs k, the 16 tokens' two values side by side.
    ThreadPool::shared().parallelFor(out.tiles, [&](int64_t first, int64_t last) {
        for (int64_t tile = first; tile < last; ++tile) {
            uint16_t *dst = out.pairs.data() + tile * 16 * m.cols;
            for (int64_t kp = 0; kp < m.cols / 2; ++kp) {
                for (int t = 0; t < 16; ++t) {
                    const int64_t token = tile * 16 + t;
                    uint16_t *cell = dst + kp * 32 + t * 2;
                    if (token < tokens) {
                        const float *row = x + token * m.cols;
                        cell[0] = f32ToBf16(row[2 * kp]);
                        cell[1] = f32ToBf16(row[2 * kp + 1]);
                    } else {
                        cell[0] = cell[1] = 0;
                    }
                }
            }
        }
    });
}

// One row of the matrix, inputs [k0, k0 + n), as bf16 (n a multiple of 64, k0 too).
SORVIN_AMX void dequantizeRowPart(const QuantizedMatrix &m, int64_t row, const float *scales, const float *biases,
                                  int64_t k0, int64_t n, uint16_t *out)
{
    QuantizedMatrix part = m;
    part.packed = m.packed + row * m.wordsPerRow() + k0 / 8;
    dequantizeGroups(part, scales + k0 / 64, biases + k0 / 64, n / 64, out);
}

// Loop order, for the rows of one thread: blocks of up to 128 rows; inside, chunks of 512
// inputs; inside, pairs of 16-token tiles; inside, the 32-row quarters. A chunk of dequantised
// weights (128 rows x 512) stays in the core's cache for all tokens, and a tile pair's inputs
// (32 tokens x 512) for all quarters; partial sums wait in a small buffer between chunks.
SORVIN_AMX void matmulAmx(const QuantizedMatrix &m, const Bf16Activations &x, int64_t tokens, float *y, int64_t r0,
                          int64_t r1)
{
    configureTiles();
    constexpr int64_t kRowBlock = 128, kChunk = 512;
    const int64_t cols = m.cols, groups = m.groupsPerRow();
    const int64_t pairsOfTiles = (x.tiles + 1) / 2;
    thread_local std::vector<uint16_t> weights;
    thread_local std::vector<float> scales, biases, partial;
    if (weights.size() < std::size_t(kRowBlock * kChunk))
        weights.resize(std::size_t(kRowBlock * kChunk));
    if (scales.size() < std::size_t(kRowBlock * groups)) {
        scales.resize(std::size_t(kRowBlock * groups));
        biases.resize(std::size_t(kRowBlock * groups));
    }
    // [quarter][tile pair][4 tiles of 16 x 16]
    const std::size_t partialSize = std::size_t(4 * pairsOfTiles * 4 * 256);
    if (partial.size() < partialSize)
        partial.resize(partialSize);
    for (int64_t rb = r0; rb < r1; rb += kRowBlock) {
        const int64_t rows = std::min(kRowBlock, r1 - rb);
        const int64_t quarters = rows / 32;
        for (int64_t i = 0; i < rows; ++i)
            rowScales(m, rb + i, scales.data() + i * groups, biases.data() + i * groups);
        for (int64_t k0 = 0; k0 < cols; k0 += kChunk) {
            const int64_t n = std::min(kChunk, cols - k0);
            const int64_t kSteps = n / 32;
            for (int64_t i = 0; i < rows; ++i)
                dequantizeRowPart(m, rb + i, scales.data() + i * groups, biases.data() + i * groups, k0, n,
                                  weights.data() + i * n);
            const int64_t wStride = n * 2;
            for (int64_t tp = 0; tp < pairsOfTiles; ++tp) {
                const int64_t tile = tp * 2;
                const bool two = tile + 1 < x.tiles;
                const uint16_t *b0 = x.pairs.data() + tile * 16 * cols + k0 * 16;
                const uint16_t *b1 = two ? b0 + 16 * cols : b0;
                for (int64_t qtr = 0; qtr < quarters; ++qtr) {
                    float *acc = partial.data() + (qtr * pairsOfTiles + tp) * 1024;
                    if (k0 == 0) {
                        _tile_zero(0);
                        _tile_zero(1);
                        _tile_zero(2);
                        _tile_zero(3);
                    } else {
                        _tile_loadd(0, acc, 64);
                        _tile_loadd(1, acc + 256, 64);
                        _tile_loadd(2, acc + 512, 64);
                        _tile_loadd(3, acc + 768, 64);
                    }
                    const uint16_t *w = weights.data() + qtr * 32 * n;
                    for (int64_t k = 0; k < kSteps; ++k) {
                        _tile_loadd(4, w + k * 32, wStride);
                        _tile_loadd(5, w + 16 * n + k * 32, wStride);
                        _tile_loadd(6, b0 + k * 512, 64);
                        _tile_loadd(7, b1 + k * 512, 64);
                        _tile_dpbf16ps(0, 4, 6);
                        _tile_dpbf16ps(1, 4, 7);
                        _tile_dpbf16ps(2, 5, 6);
                        _tile_dpbf16ps(3, 5, 7);
                    }
                    _tile_stored(0, acc, 64);
                    _tile_stored(1, acc + 256, 64);
                    _tile_stored(2, acc + 512, 64);
                    _tile_stored(3, acc + 768, 64);
                }
            }
        }
        // partial[quarter][pair][c][row][token], c = 2 * (row half) + token tile.
        for (int64_t qtr = 0; qtr < quarters; ++qtr) {
            for (int64_t tp = 0; tp < pairsOfTiles; ++tp) {
                const float *acc = partial.data() + (qtr * pairsOfTiles + tp) * 1024;
                for (int c = 0; c < 4; ++c) {
                    const int rowHalf = c / 2, tokenTile = c % 2;
                    for (int t = 0; t < 16; ++t) {
                        const int64_t token = (tp * 2 + tokenTile) * 16 + t;
                        if (token >= tokens)
                            break;
                        float *dst = y + token * m.rows + rb + qtr * 32 + rowHalf * 16;
                        for (int r = 0; r < 16; ++r)
                            dst[r] = acc[c * 256 + r * 16 + t];
                    }
                }
            }
        }
    }
}

}  // namespace sorvin::inference::detail
