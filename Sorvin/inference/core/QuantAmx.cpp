// The matrix-matrix path on AMX tiles: weights dequantised to bf16 once per block of 32 rows,
// activations rounded to bf16 in the tiles' pair layout, products accumulated in f32.

#include "inference/core/QuantKernels.h"

#include "inference/core/Half.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace sorvin::inference::detail {

namespace {

#define SORVIN_AMX __attribute__((target("amx-tile,amx-bf16,avx512f,avx512bw,avx512vl,avx512bf16,avx2,fma")))

struct alignas(64) TileConfig {
    uint8_t palette = 1;
    uint8_t startRow = 0;
    uint8_t reserved[14] = {};
    uint16_t colsb[16] = {};
    uint8_t rows[16] = {};
};

SORVIN_AMX void configureTiles()
{
    thread_local bool configured = false;
    if (configured)
        return;
    TileConfig cfg;
    for (int t = 0; t < 8; ++t) {
        cfg.colsb[t] = 64;
        cfg.rows[t] = 16;
    }
    _tile_loadconfig(&cfg);
    configured = true;
}

SORVIN_AMX inline __m512 dequant16(__m128i codes16, __m512 s, __m512 b)
{
    return _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(codes16)), s, b);
}

// One row of the 4-bit matrix as bf16 in natural order.
SORVIN_AMX void dequantizeRowBf16(const QuantizedMatrix &m, int64_t row, const float *scales, const float *biases,
                                  uint16_t *out)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(m.packed + row * m.wordsPerRow());
    const __m256i low = _mm256_set1_epi8(0x0f);
    for (int64_t g = 0; g < m.groupsPerRow(); ++g) {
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
    for (int64_t tile = 0; tile < out.tiles; ++tile) {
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
}

SORVIN_AMX void matmulAmx(const QuantizedMatrix &m, const Bf16Activations &x, int64_t tokens, float *y, int64_t r0,
                          int64_t r1)
{
    configureTiles();
    const int64_t cols = m.cols, groups = m.groupsPerRow();
    thread_local std::vector<uint16_t> weights;
    thread_local std::vector<float> scales, biases;
    if (weights.size() < std::size_t(32 * cols))
        weights.resize(std::size_t(32 * cols));
    if (scales.size() < std::size_t(groups)) {
        scales.resize(std::size_t(groups));
        biases.resize(std::size_t(groups));
    }
    alignas(64) float out[4][16][16];
    const int64_t kSteps = cols / 32;
    const int64_t wStride = cols * 2;  // bytes per dequantised row
    for (int64_t rb = r0; rb < r1; rb += 32) {
        for (int i = 0; i < 32; ++i) {
            rowScales(m, rb + i, scales.data(), biases.data());
            dequantizeRowBf16(m, rb + i, scales.data(), biases.data(), weights.data() + i * cols);
        }
        for (int64_t tile = 0; tile < x.tiles; tile += 2) {
            const bool two = tile + 1 < x.tiles;
            const uint16_t *b0 = x.pairs.data() + tile * 16 * cols;
            const uint16_t *b1 = two ? b0 + 16 * cols : b0;
            _tile_zero(0);
            _tile_zero(1);
            _tile_zero(2);
            _tile_zero(3);
            for (int64_t k = 0; k < kSteps; ++k) {
                _tile_loadd(4, weights.data() + k * 32, wStride);
                _tile_loadd(5, weights.data() + 16 * cols + k * 32, wStride);
                _tile_loadd(6, b0 + k * 512, 64);
                _tile_loadd(7, b1 + k * 512, 64);
                _tile_dpbf16ps(0, 4, 6);
                _tile_dpbf16ps(1, 4, 7);
                _tile_dpbf16ps(2, 5, 6);
                _tile_dpbf16ps(3, 5, 7);
            }
            _tile_stored(0, out[0], 64);
            _tile_stored(1, out[1], 64);
            _tile_stored(2, out[2], 64);
            _tile_stored(3, out[3], 64);
            // out[c][row][token]: c = 2 * (row half) + token tile.
            for (int c = 0; c < 4; ++c) {
                const int rowHalf = c / 2, tokenTile = c % 2;
                if (tokenTile == 1 && !two)
                    continue;
                for (int t = 0; t < 16; ++t) {
                    const int64_t token = (tile + tokenTile) * 16 + t;
                    if (token >= tokens)
                        break;
                    float *dst = y + token * m.rows + rb + rowHalf * 16;
                    for (int r = 0; r < 16; ++r)
                        dst[r] = out[c][r][t];
                }
            }
        }
    }
}

}  // namespace sorvin::inference::detail
