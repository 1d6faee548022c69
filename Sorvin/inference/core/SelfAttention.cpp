// Unmasked self-attention of a whole window (an encoder's): per head, scores as one product of
// the queries with every key, softmax, and one product with the values. On AMX the products take
// bf16 tiles (queries, keys, values and weights rounded to bf16, sums in f32); elsewhere OpenBLAS.

#include "inference/core/AmxTiles.h"
#include "inference/core/Blas.h"
#include "inference/core/Cpu.h"
#include "inference/core/Half.h"
#include "inference/core/Ops.h"
#include "inference/core/ThreadPool.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace sorvin::inference {

namespace {

void selfAttentionBlas(const float *q, const float *k, const float *v, int64_t rows, int64_t stride, int heads,
                       int headDim, float scale, float *out, ThreadPool &pool)
{
    constexpr int64_t block = 64;
    const int64_t blocks = (rows + block - 1) / block;
    pool.parallelFor(int64_t(heads) * blocks, [&](int64_t b, int64_t e) {
        thread_local std::vector<float> scores;
        scores.resize(std::size_t(block * rows));
        for (int64_t task = b; task < e; ++task) {
            const int64_t h = task / blocks, first = (task % blocks) * block;
            const int64_t count = std::min(block, rows - first);
            const int64_t col = h * headDim;
            gemm(false, true, count, rows, headDim, scale, q + first * stride + col, stride, k + col, stride, 0.0f,
                 scores.data(), rows, &pool);
            for (int64_t r = 0; r < count; ++r)
                softmax(scores.data() + r * rows, rows);
            gemm(false, false, count, headDim, rows, 1.0f, scores.data(), rows, v + col, stride, 0.0f,
                 out + first * stride + col, stride, &pool);
        }
    });
}

#define SORVIN_AMX __attribute__((target("amx-tile,amx-bf16,avx512f,avx512bw,avx512vl,avx512bf16,avx2,fma")))

// Operands of one head as bf16 tiles. keys: per tile of 16 keys, per pair of dimensions, the 16
// keys' two values side by side. values: per tile of 16 dimensions, per pair of keys, the 16
// dimensions' two values. queries: rows of headDim, scaled.
struct HeadTiles {
    int64_t keysPadded = 0;  // a multiple of 32
    std::vector<uint16_t> queries, keys, values;
};

SORVIN_AMX void packHead(const float *q, const float *k, const float *v, int64_t rows, int64_t stride, int64_t col,
                         int headDim, float scale, HeadTiles &t)
{
    const int64_t padded = (rows + 31) / 32 * 32;
    t.keysPadded = padded;
    t.queries.assign(std::size_t(padded * headDim), 0);
    t.keys.assign(std::size_t(padded * headDim), 0);
    t.values.assign(std::size_t(padded * headDim), 0);
    const int64_t pairs = headDim / 2;
    for (int64_t r = 0; r < rows; ++r) {
        const float *qr = q + r * stride + col, *kr = k + r * stride + col, *vr = v + r * stride + col;
        uint16_t *qd = t.queries.data() + r * headDim;
        for (int i = 0; i < headDim; ++i)
            qd[i] = f32ToBf16(qr[i] * scale);
        uint16_t *kd = t.keys.data() + (r / 16) * pairs * 32 + (r % 16) * 2;
        for (int64_t p = 0; p < pairs; ++p) {
            kd[p * 32] = f32ToBf16(kr[2 * p]);
            kd[p * 32 + 1] = f32ToBf16(kr[2 * p + 1]);
        }
        for (int i = 0; i < headDim; ++i)
            t.values[std::size_t((i / 16) * (padded / 2) * 32 + (r / 2) * 32 + (i % 16) * 2 + (r % 2))] = f32ToBf16(vr[i]);
    }
}

// 16 queries from q0 of one head: scores, softmax, weighted values into out.
SORVIN_AMX void attendBlock(const HeadTiles &t, int64_t rows, int64_t q0, int headDim, float *scores,
                            uint16_t *weights, float *out, int64_t stride)
{
    const int64_t padded = t.keysPadded, pairs = headDim / 2, steps = headDim / 32;
    const uint16_t *a = t.queries.data() + q0 * headDim;
    for (int64_t j = 0; j < padded / 16; j += 2) {
        _tile_zero(0);
        _tile_zero(1);
        for (int64_t s = 0; s < steps; ++s) {
            _tile_loadd(2, a + s * 32, headDim * 2);
            _tile_loadd(3, t.keys.data() + j * pairs * 32 + s * 512, 64);
            _tile_loadd(4, t.keys.data() + (j + 1) * pairs * 32 + s * 512, 64);
            _tile_dpbf16ps(0, 2, 3);
            _tile_dpbf16ps(1, 2, 4);
        }
        _tile_stored(0, scores + j * 16, padded * 4);
        _tile_stored(1, scores + (j + 1) * 16, padded * 4);
    }
    for (int r = 0; r < 16; ++r) {
        float *row = scores + r * padded;
        softmax(row, rows);
        uint16_t *w = weights + r * padded;
        int64_t i = 0;
        for (; i + 32 <= rows; i += 32)
            _mm512_storeu_si512(w + i, (__m512i)_mm512_cvtne2ps_pbh(_mm512_loadu_ps(row + i + 16), _mm512_loadu_ps(row + i)));
        for (; i < padded; ++i)
            w[i] = i < rows ? f32ToBf16(row[i]) : 0;
    }
    // Four tiles of 16 dimensions: heads of 64.
    for (int n = 0; n < 4; n += 4) {
        _tile_zero(0);
        _tile_zero(1);
        _tile_zero(2);
        _tile_zero(3);
        for (int64_t s = 0; s < padded / 32; ++s) {
            _tile_loadd(4, weights + s * 32, padded * 2);
            const uint16_t *b = t.values.data() + s * 512;
            _tile_loadd(5, b + (n + 0) * (padded / 2) * 32, 64);
            _tile_dpbf16ps(0, 4, 5);
            _tile_loadd(6, b + (n + 1) * (padded / 2) * 32, 64);
            _tile_dpbf16ps(1, 4, 6);
            _tile_loadd(7, b + (n + 2) * (padded / 2) * 32, 64);
            _tile_dpbf16ps(2, 4, 7);
            _tile_loadd(5, b + (n + 3) * (padded / 2) * 32, 64);
            _tile_dpbf16ps(3, 4, 5);
        }
        alignas(64) float result[4][256];
        _tile_stored(0, result[0], 64);
        _tile_stored(1, result[1], 64);
        _tile_stored(2, result[2], 64);
        _tile_stored(3, result[3], 64);
        for (int64_t r = 0; r < std::min<int64_t>(16, rows - q0); ++r)
            for (int c = 0; c < 4; ++c)
                std::memcpy(out + (q0 + r) * stride + (n + c) * 16, result[c] + r * 16, 64);
    }
}

void selfAttentionAmx(const float *q, const float *k, const float *v, int64_t rows, int64_t stride, int heads,
                      int headDim, float scale, float *out, ThreadPool &pool)
{
    thread_local std::vector<HeadTiles> callerTiles;
    std::vector<HeadTiles> &tiles = callerTiles;
    tiles.resize(std::size_t(heads));
    pool.parallelFor(heads, [&](int64_t b, int64_t e) {
        for (int64_t h = b; h < e; ++h)
            packHead(q, k, v, rows, stride, h * headDim, headDim, scale, tiles[std::size_t(h)]);
    });
    const int64_t blocks = (rows + 15) / 16;
    pool.parallelFor(int64_t(heads) * blocks, [&](int64_t b, int64_t e) {
        detail::configureTiles();
        thread_local std::vector<float> scores;
        thread_local std::vector<uint16_t> weights;
        const int64_t padded = tiles[0].keysPadded;
        scores.resize(std::size_t(16 * padded));
        weights.resize(std::size_t(16 * padded));
        for (int64_t task = b; task < e; ++task) {
            const int64_t h = task / blocks;
            attendBlock(tiles[std::size_t(h)], rows, (task % blocks) * 16, headDim, scores.data(), weights.data(),
                        out + h * headDim, stride);
        }
    });
}

}  // namespace

void selfAttention(const float *q, const float *k, const float *v, int64_t rows, int64_t stride, int heads,
                   int headDim, float scale, float *out, bool bf16Tiles, ThreadPool *pool)
{
    if (rows <= 0 || heads <= 0)
        return;
    ThreadPool &p = pool ? *pool : ThreadPool::shared();
    if (bf16Tiles && amxAvailable() && headDim == 64 && rows >= 16)
        selfAttentionAmx(q, k, v, rows, stride, heads, headDim, scale, out, p);
    else
        selfAttentionBlas(q, k, v, rows, stride, heads, headDim, scale, out, p);
}

}  // namespace sorvin::inference
