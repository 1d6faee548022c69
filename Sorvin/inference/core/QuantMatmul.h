#pragma once

#include "inference/core/Cpu.h"
#include "inference/core/KernelChoice.h"
#include "inference/core/Tensor.h"
#include "platform/Result.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace sorvin::inference {

class ThreadPool;
class WeightSet;

// A weight matrix in the affine quantised layout of the "mlx-community" models: row r of `rows`
// output features holds `cols` input features as `bits`-bit codes packed into 32-bit words, lowest
// bits first (code j of a word sits at bits [j*bits, (j+1)*bits)). Every `groupSize` consecutive
// codes of a row share a scale and a bias: w = code * scale + bias. Scales and biases are
// [rows, cols / groupSize] in f32, f16 or bf16. The view does not own the memory.
struct QuantizedMatrix {
    int64_t rows = 0;
    int64_t cols = 0;
    int groupSize = 64;
    int bits = 4;
    const uint32_t *packed = nullptr;  // rows * cols * bits / 32 words
    const void *scales = nullptr;
    const void *biases = nullptr;
    DType scaleType = DType::BF16;

    int64_t wordsPerRow() const { return cols * bits / 32; }
    int64_t groupsPerRow() const { return cols / groupSize; }
    // Bytes read by one product over the whole matrix (codes, scales, biases).
    int64_t bytes() const;

    // "<prefix>.weight" (u32), "<prefix>.scales" and "<prefix>.biases" of a weight set. The input
    // width follows from the packed width and `bits`.
    static Result<QuantizedMatrix> fromWeights(const WeightSet &weights, const std::string &prefix, int groupSize,
                                               int bits);
    // Checks shapes and the supported layouts (bits 2, 4 or 8; groupSize 32, 64 or 128).
    Status validate() const;
};

// Owned storage for a quantised matrix (tests, benches, generated models).
struct QuantizedStorage {
    std::vector<uint32_t> packed;
    std::vector<uint16_t> scales;  // bf16
    std::vector<uint16_t> biases;  // bf16
    QuantizedMatrix matrix;

    // Quantises a row-major float matrix: per group, scale = (max - min) / (2^bits - 1) and
    // bias = min, codes rounded to nearest.
    static QuantizedStorage quantize(const float *w, int64_t rows, int64_t cols, int groupSize = 64, int bits = 4);
};

// Matrices of the same input width and layout stacked row by row into memory of their own: one
// product (one pass over the pool) instead of one per matrix; a single matrix is copied. The
// memory asks the system for large pages: a decode step streams every weight once, and with small
// pages the address translations alone cost a fifth of the read rate. Not copyable: the view
// points into the storage.
struct StackedMatrix {
    QuantizedMatrix matrix;

    StackedMatrix() = default;
    ~StackedMatrix();
    StackedMatrix(const StackedMatrix &) = delete;
    StackedMatrix &operator=(const StackedMatrix &) = delete;

    static Result<std::unique_ptr<StackedMatrix>> stack(const std::vector<QuantizedMatrix> &parts);
    // The memory it holds (the matrix's bytes rounded up to whole pages).
    std::size_t memoryBytes() const { return m_bytes; }

private:
    void *m_memory = nullptr;  // codes, then scales, then biases
    std::size_t m_bytes = 0;
};

// Row `row` of the matrix as floats (cols values), exactly code * scale + bias.
void dequantizeRow(const QuantizedMatrix &m, int64_t row, float *out);
std::vector<float> dequantize(const QuantizedMatrix &m);

// y[t, rows] = x[t, cols] * W^T for t < tokens. tokens == 1 is the decode path (matrix-vector);
// more tokens take the matrix-matrix path. With AVX2 or better the activations are quantised to
// 8 bits per block of 8 on the way in (int8 kernels); the float kernels are exact up to rounding.
// Nothing is allocated after the first call with a given size on a thread.
void quantizedMatmul(const QuantizedMatrix &W, const float *x, int64_t tokens, float *y, ThreadPool *pool = nullptr);

// The same, always on the exact float path (scalar or AVX2), for references and tests.
void quantizedMatmulFloat(const QuantizedMatrix &W, const float *x, int64_t tokens, float *y,
                          ThreadPool *pool = nullptr);

using QuantProduct = void (*)(const QuantizedMatrix &W, const float *x, int64_t tokens, float *y, ThreadPool *pool);

// One kernel of the 4-bit products (4 bits, groups of 64; the scalar one takes every layout) and
// beside it its reference: the same arithmetic, with the same rounding of the activations, one
// value at a time in double, which the kernel matches up to the order of its sums. The products
// above run the kernel `quantKernelFor` chooses from the rows' own limits; tests and benches walk
// `quantKernels()`, so the name a bench prints is the kernel it timed.
struct QuantKernel {
    const char *name;
    KernelLevel level;                           // the lowest level that runs it
    KernelLevel topLevel = kHighestKernelLevel;  // the highest the choice gives it
    bool amxTiles = false;                       // needs AMX int8 tiles too
    int64_t minTokens = 1;                       // the passes the choice gives it
    int64_t maxTokens = kAnyTokens;
    bool everyLayout = false;  // takes other layouts than 4 bits in groups of 64
    bool exact = false;        // float products (the activations are not rounded)
    QuantProduct run = nullptr;
    QuantProduct reference = nullptr;

    // This CPU (and the kernel's grant of the tiles) lets it run, whatever the level cap.
    bool runsHere() const;
    bool takes(int64_t tokens) const { return tokens >= minTokens && tokens <= maxTokens; }
};

// Every kernel, lowest level first, in the order the choice prefers them.
std::span<const QuantKernel> quantKernels();
// The kernel quantizedMatmul (exact: quantizedMatmulFloat) takes for this matrix and number of
// tokens at the active level: what runs and what the benches print.
const QuantKernel &quantKernelFor(const QuantizedMatrix &W, int64_t tokens, bool exact = false);
// The same on a CPU that offers `offer` (the tiles: AMX int8 tile products).
const QuantKernel &quantKernelFor(const QuantizedMatrix &W, int64_t tokens, bool exact, KernelOffer offer);
// The exact product, dequantised and summed in double: what every rounding is measured against.
void quantizedMatmulExact(const QuantizedMatrix &W, const float *x, int64_t tokens, float *y,
                          ThreadPool *pool = nullptr);

}  // namespace sorvin::inference
