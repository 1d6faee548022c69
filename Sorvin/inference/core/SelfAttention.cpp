// Unmasked self-attention of a whole window (an encoder's): per head, scores as one product of
// the queries with every key, softmax, and one product with the values. On AMX the products take
// bf16 tiles (queries, keys, values and weights rounded to bf16, sums in f32); on AVX2 (below
// AVX-512) f32 register tiles over keys and values packed per head; elsewhere OpenBLAS.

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
    // A task is one head and up to 64 queries, numbered head by head. With 150 rows there are 3
    // blocks per head, so task 5 is head 1, first query 128, 22 queries. Tasks write separate rows
    // or columns of out and need no lock.
    pool.parallelFor(int64_t(heads) * blocks, [&](int64_t b, int64_t e) {
        thread_local std::vector<float> scores;
        scores.resize(std::size_t(block * rows));
        for (int64_t task = b; task < e; ++task) {
            const int64_t h = task / blocks, first = (task % blocks) * block;
            const int64_t count = std::min(block, rows - first);
            const int64_t col = h * headDim;
            // A head is a band of headDim columns in rows of stride floats, reached by adding col.
            // The scale goes in as the product's factor, before softmax, and the 0.0f makes gemm
            // overwrite whatever the reused scores hold.
            gemm(false, true, count, rows, headDim, scale, q + first * stride + col, stride, k + col, stride, 0.0f,
                 scores.data(), rows, &pool);
            for (int64_t r = 0; r < count; ++r)
                softmax(scores.data() + r * rows, rows);
            gemm(false, false, count, headDim, rows, 1.0f, scores.data(), rows, v + col, stride, 0.0f,
                 out + first * stride + col, stride, &pool);
        }
    });
}

#define SORVIN_FMA __attribute__((target("avx2,fma")))

// ---- AVX2: register tiles of 6 queries by 16 keys (scores) and 6 queries by 16 dimensions ----

constexpr int64_t kTileQueries = 6, kBlockQueries = 24, kTileKeys = 16;

// One head's keys and values in tiles of 16 lanes, each tile one contiguous run that the kernel
// reads in order: keys per tile of 16 keys as [headDim][16], values per tile of 16 dimensions as
// [padded][16]; zeros past the rows.
void packHeadAvx2(const float *k, const float *v, int64_t rows, int64_t padded, int64_t stride, int64_t col,
                  int headDim, float *keys, float *values)
{
    // Runs to padded, not rows, because the buffer is reused and old values past the last row must
    // be cleared.
    for (int64_t r = 0; r < padded; ++r) {
        // Key r is one lane of its tile, with its dimensions 16 floats apart. For headDim 64, key
        // 18 is lane 2 of tile 1 and starts at 1 * 64 * 16 + 2 = 1026.
        float *kd = keys + (r / kTileKeys) * headDim * kTileKeys + r % kTileKeys;
        float *vd = values + r * kTileKeys;
        const float *kr = k + r * stride + col, *vr = v + r * stride + col;
        for (int i = 0; i < headDim; ++i) {
            kd[i * kTileKeys] = r < rows ? kr[i] : 0.0f;
            // For padded 32, dimension 20 of row 18 goes to 1 * 32 * 16 + 18 * 16 + 4 = 804. The
            // test on r also keeps the source from being read past its end.
            vd[(i / kTileKeys) * padded * kTileKeys + i % kTileKeys] = r < rows ? vr[i] : 0.0f;
        }
    }
}

// acc[i] = sum over s < steps of rows[i][s] * tile[s * 16 .. s * 16 + 16): six rows against a
// run of 16-lane steps, twelve sums in registers.
SORVIN_FMA inline __attribute__((always_inline)) void tileProduct(const float *const *from, const float *tile,
                                                                  int64_t steps, __m256 (&acc)[kTileQueries][2])
{
    const float *rows[kTileQueries];
    for (int i = 0; i < kTileQueries; ++i)
        rows[i] = from[i];
    for (auto &a : acc)
        a[0] = a[1] = _mm256_setzero_ps();
    // A step is a dimension when scores are made and a key when values are weighted, so one kernel
    // serves both products. Twelve sums, two tile halves and one broadcast take 15 of the 16 AVX2
    // registers; a seventh row would not fit.
    for (int64_t s = 0; s < steps; ++s) {
        const __m256 b0 = _mm256_loadu_ps(tile + s * kTileKeys);
        const __m256 b1 = _mm256_loadu_ps(tile + s * kTileKeys + 8);
        for (int i = 0; i < kTileQueries; ++i) {
            const __m256 w = _mm256_broadcast_ss(rows[i] + s);
            acc[i][0] = _mm256_fmadd_ps(w, b0, acc[i][0]);
            acc[i][1] = _mm256_fmadd_ps(w, b1, acc[i][1]);
        }
    }
}

// Queries [q0, q0 + 24) of one head: scores against every key, softmax, weighted values into out.
// Rows of a tile past the last query repeat it and are dropped.
SORVIN_FMA void attendBlockAvx2(const float *q, int64_t rows, int64_t padded, int64_t stride, int64_t col,
                                int headDim, float scale, const float *keys, const float *values, int64_t q0,
                                float *scores, float *out)
{
    // For 50 rows and q0 = 48, count is 2 and one tile is run.
    const int64_t count = std::min(kBlockQueries, rows - q0);
    const int64_t tiles = (count + kTileQueries - 1) / kTileQueries;
    const __m256 vscale = _mm256_set1_ps(scale);
    // The clamp keeps a part-filled tile inside q: in that example its six rows are 48, 49, 49,
    // 49, 49, 49.
    auto queryRow = [&](int64_t i) { return q + std::min(q0 + i, rows - 1) * stride + col; };
    for (int64_t kb = 0; kb < padded; kb += kTileKeys) {
        for (int64_t t = 0; t < tiles; ++t) {
            const float *qr[kTileQueries];
            for (int i = 0; i < kTileQueries; ++i)
                qr[i] = queryRow(t * kTileQueries + i);
            __m256 acc[kTileQueries][2];
            // A key tile holds 16 * headDim floats, so the tile that starts at key kb begins at kb
            // * headDim.
            tileProduct(qr, keys + kb * headDim, headDim, acc);
            for (int i = 0; i < kTileQueries; ++i) {
                // Score rows are padded wide, so the two 8-lane stores stay inside the row even
                // for the last key tile.
                float *row = scores + (t * kTileQueries + i) * padded + kb;
                _mm256_storeu_ps(row, _mm256_mul_ps(acc[i][0], vscale));
                _mm256_storeu_ps(row + 8, _mm256_mul_ps(acc[i][1], vscale));
            }
        }
    }
    // The padding keys weigh nothing.
    for (int64_t i = 0; i < tiles * kTileQueries; ++i) {
        float *row = scores + i * padded;
        // Runs over the real keys alone: a padding key scores 0, and exp(0) is 1, so it would take
        // weight from the others.
        softmax(row, rows);
        std::fill(row + rows, row + padded, 0.0f);
    }
    // Moves 16 dimensions at a time and stores full lanes, so headDim must be a multiple of 16;
    // windowKernel() sees to that.
    for (int c = 0; c < headDim; c += 16) {
        for (int64_t t = 0; t < tiles; ++t) {
            const float *p[kTileQueries];
            for (int i = 0; i < kTileQueries; ++i)
                p[i] = scores + (t * kTileQueries + i) * padded;
            __m256 acc[kTileQueries][2];
            tileProduct(p, values + c * padded, padded, acc);
            for (int i = 0; i < kTileQueries; ++i) {
                const int64_t r = t * kTileQueries + i;
                // Reached only in the last block, where the repeated rows would land past the end
                // of out.
                if (r >= count)
                    break;
                float *o = out + (q0 + r) * stride + col + c;
                _mm256_storeu_ps(o, acc[i][0]);
                _mm256_storeu_ps(o + 8, acc[i][1]);
            }
        }
    }
}

void selfAttentionAvx2(const float *q, const float *k, const float *v, int64_t rows, int64_t stride, int heads,
                       int headDim, float scale, float *out, ThreadPool &pool)
{
    // Rounds up to whole key tiles: 50 rows become 64. Each head then takes padded * headDim
    // floats for keys, followed by as many for values.
    const int64_t padded = (rows + kTileKeys - 1) / kTileKeys * kTileKeys;
    const int64_t perHead = 2 * padded * headDim;
    thread_local std::vector<float> callerPacked;
    // The lambdas must use the caller's buffer. A thread_local named inside them would mean the
    // worker's own, empty vector; a reference to it is captured instead.
    std::vector<float> &packed = callerPacked;
    packed.resize(std::size_t(heads * perHead));
    pool.parallelFor(heads, [&](int64_t b, int64_t e) {
        for (int64_t h = b; h < e; ++h)
            packHeadAvx2(k, v, rows, padded, stride, h * headDim, headDim, packed.data() + h * perHead,
                         packed.data() + h * perHead + padded * headDim);
    });
    const int64_t blocks = (rows + kBlockQueries - 1) / kBlockQueries;
    // Needs the packing of all heads finished, since blocks of one head may run on different
    // threads and read the same packed data.
    pool.parallelFor(int64_t(heads) * blocks, [&](int64_t b, int64_t e) {
        thread_local std::vector<float> scores;
        scores.resize(std::size_t(kBlockQueries * padded));
        for (int64_t task = b; task < e; ++task) {
            const int64_t h = task / blocks;
            const float *keys = packed.data() + h * perHead;
            attendBlockAvx2(q, rows, padded, stride, h * headDim, headDim, scale, keys, keys + padded * headDim,
                            (task % blocks) * kBlockQueries, scores.data(), out);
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
    // Rounded to 32 because the score loop takes two tiles of 16 keys at a time, and a weight tile
    // spans 32 keys.
    const int64_t padded = (rows + 31) / 32 * 32;
    t.keysPadded = padded;
    // assign clears what an earlier call left. Zero rows after the last query let the final block
    // load 16 full rows.
    t.queries.assign(std::size_t(padded * headDim), 0);
    t.keys.assign(std::size_t(padded * headDim), 0);
    t.values.assign(std::size_t(padded * headDim), 0);
    // The bf16 tile product multiplies pairs of neighbouring values and adds both, hence
    // dimensions are paired in the keys and keys are paired in the values.
    const int64_t pairs = headDim / 2;
    for (int64_t r = 0; r < rows; ++r) {
        const float *qr = q + r * stride + col, *kr = k + r * stride + col, *vr = v + r * stride + col;
        uint16_t *qd = t.queries.data() + r * headDim;
        // Scaling the queries scales each score, so attendBlock() needs no separate step for it.
        for (int i = 0; i < headDim; ++i)
            qd[i] = f32ToBf16(qr[i] * scale);
        // For headDim 64, key 18 starts at 1 * 32 * 32 + 2 * 2 = 1028, and its next pair of
        // dimensions lies 32 values on.
        uint16_t *kd = t.keys.data() + (r / 16) * pairs * 32 + (r % 16) * 2;
        for (int64_t p = 0; p < pairs; ++p) {
            kd[p * 32] = f32ToBf16(kr[2 * p]);
            kd[p * 32 + 1] = f32ToBf16(kr[2 * p + 1]);
        }
        // For padded 64, dimension 20 of row 19 lands at 1 * 32 * 32 + 9 * 32 + 4 * 2 + 1 = 1321,
        // right after the same dimension of row 18.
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
    // Tiles 0 and 1 gather the scores of 16 queries against key tiles j and j + 1. They are zeroed
    // for each pair because the product adds to what they hold.
    for (int64_t j = 0; j < padded / 16; j += 2) {
        _tile_zero(0);
        _tile_zero(1);
        for (int64_t s = 0; s < steps; ++s) {
            // One step covers 32 dimensions, the bf16 values in a 64-byte tile row; headDim 64
            // takes two. The matching 16 pairs of a key tile are 512 values.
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
        // The conversion puts its second argument in the low half, so the later 16 floats are
        // passed first to keep key order.
        for (; i + 32 <= rows; i += 32)
            _mm512_storeu_si512(w + i, (__m512i)_mm512_cvtne2ps_pbh(_mm512_loadu_ps(row + i + 16), _mm512_loadu_ps(row + i)));
        // With 50 rows, keys 32 to 49 are converted singly and 50 to 63 set to zero, which also
        // clears an earlier block's weights.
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
            // The eight tile registers are taken by four sums, the weights and three value tiles,
            // so the fourth value tile reuses 5, whose product is already added.
            _tile_loadd(5, b + (n + 3) * (padded / 2) * 32, 64);
            _tile_dpbf16ps(3, 4, 5);
        }
        alignas(64) float result[4][256];
        _tile_stored(0, result[0], 64);
        _tile_stored(1, result[1], 64);
        _tile_stored(2, result[2], 64);
        _tile_stored(3, result[3], 64);
        // The sums pass through a local buffer because a tile store writes 16 rows: for 50 rows
        // and q0 = 48 just two may reach out. The caller has already added the head's column to
        // out.
        for (int64_t r = 0; r < std::min<int64_t>(16, rows - q0); ++r)
            for (int c = 0; c < 4; ++c)
                std::memcpy(out + (q0 + r) * stride + (n + c) * 16, result[c] + r * 16, 64);
    }
}

void selfAttentionAmx(const float *q, const float *k, const float *v, int64_t rows, int64_t stride, int heads,
                      int headDim, float scale, float *out, ThreadPool &pool)
{
    thread_local std::vector<HeadTiles> callerTiles;
    // Captured by reference for the same reason as the packed buffer in selfAttentionAvx2().
    std::vector<HeadTiles> &tiles = callerTiles;
    tiles.resize(std::size_t(heads));
    pool.parallelFor(heads, [&](int64_t b, int64_t e) {
        for (int64_t h = b; h < e; ++h)
            packHead(q, k, v, rows, stride, h * headDim, headDim, scale, tiles[std::size_t(h)]);
    });
    const int64_t blocks = (rows + 15) / 16;
    pool.parallelFor(int64_t(heads) * blocks, [&](int64_t b, int64_t e) {
        // The tile layout is state of each thread, so it is set inside the task, before the first
        // tile instruction.
        detail::configureTiles();
        thread_local std::vector<float> scores;
        thread_local std::vector<uint16_t> weights;
        // Padding depends on rows alone, so head 0 speaks for the others; selfAttention() has
        // ruled out zero heads.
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

enum class WindowKernel { Amx, Avx2, Blas };

WindowKernel windowKernel(int64_t rows, int headDim, bool bf16Tiles)
{
    // A head size of 64 is required because attendBlock() writes exactly four tiles of 16
    // dimensions.
    if (bf16Tiles && amxAvailable() && headDim == 64 && rows >= 16)
        return WindowKernel::Amx;
    const KernelLevel level = activeKernelLevel();
    // A head of 48 can go to AVX2, one of 40 goes to OpenBLAS. So does a machine at the AVX-512
    // level when the AMX test above fails.
    if (level >= KernelLevel::Avx2 && level < KernelLevel::Avx512Vnni && headDim % 16 == 0)
        return WindowKernel::Avx2;
    return WindowKernel::Blas;
}

}  // namespace

void selfAttention(const float *q, const float *k, const float *v, int64_t rows, int64_t stride, int heads,
                   int headDim, float scale, float *out, bool bf16Tiles, ThreadPool *pool)
{
    // Leaves out untouched. The kernels rely on this: they use row rows - 1 or head 0 without
    // checking.
    if (rows <= 0 || heads <= 0)
        return;
    ThreadPool &p = pool ? *pool : ThreadPool::shared();
    switch (windowKernel(rows, headDim, bf16Tiles)) {
    case WindowKernel::Amx: selfAttentionAmx(q, k, v, rows, stride, heads, headDim, scale, out, p); break;
    case WindowKernel::Avx2: selfAttentionAvx2(q, k, v, rows, stride, heads, headDim, scale, out, p); break;
    case WindowKernel::Blas: selfAttentionBlas(q, k, v, rows, stride, heads, headDim, scale, out, p); break;
    }
}

const char *selfAttentionKernelName(int64_t rows, int headDim, bool bf16Tiles)
{
    // Asks the same chooser as selfAttention(), so the name matches the kernel run for equal
    // arguments.
    switch (windowKernel(rows, headDim, bf16Tiles)) {
    case WindowKernel::Amx: return "amx bf16 tiles";
    case WindowKernel::Avx2: return "avx2 f32 register tiles";
    case WindowKernel::Blas: break;
    }
    return "OpenBLAS f32";
}

}  // namespace sorvin::inference
