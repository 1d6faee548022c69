#pragma once

#include "inference/core/AlignedVector.h"
#include "inference/core/Cpu.h"
#include "inference/core/KernelChoice.h"
#include "inference/core/Tensor.h"

#include <cstdint>
#include <span>
#include <vector>

namespace sorvin::inference {

class Int8Matrix;
class ThreadPool;

using Int8Product = void (*)(const Int8Matrix &m, const float *x, int64_t tokens, const float *bias, float *y,
                             ThreadPool *pool);

// One kernel of the int8 products and beside it its reference: the same arithmetic, with the same
// rounding of the activations, one value at a time in double, which the kernel matches up to the
// order of its sums. `apply` runs the kernel `Int8Matrix::kernelFor` chooses from the rows' own
// limits; tests and benches walk `Int8Matrix::kernels()`, so the name a bench prints is the kernel
// it timed.
struct Int8Kernel {
    const char *name;
    KernelLevel level;                           // the lowest level that runs it
    KernelLevel topLevel = kHighestKernelLevel;  // the highest the choice gives it
    bool amxTiles = false;                       // needs AMX (bf16) tiles too
    int64_t minTokens = 1;                       // the passes the choice gives it
    int64_t maxTokens = kAnyTokens;
    bool narrowActivations = false;  // only for matrices that allow them (`setNarrowWideActivations`)
    bool exact = false;              // float products (the activations are not rounded)
    Int8Product run = nullptr;
    Int8Product reference = nullptr;

    // The active level (the CPU's unless capped) reaches it, and the tiles where it needs them.
    bool runsHere() const;
    bool takes(int64_t tokens) const { return tokens >= minTokens && tokens <= maxTokens; }
};

// A float weight matrix [rows][cols] (output features by input features) rounded once to int8
// with one scale per row: w = code * scale, codes in [-127, 127], scale = max|row| / 127. A
// quarter of the memory of f32 and half of f16.
//
// Products (`apply`) pick their kernel by the CPU and the number of tokens:
//  - AVX2 (and AVX-VNNI) CPUs: int8 dot products (maddubs) against activations rounded to int8
//    with one scale per block of 64 inputs, so a large value spoils only its own block; below 16
//    tokens every row is read once for all of them, from 16 on tiles of 64 rows by 64 tokens;
//  - AVX-512 VNNI, fewer than 16 tokens (decoding): the same with dpbusd;
//  - 16 or more with AMX: the codes widened to bf16 tiles (exact) against bf16 activations, sums
//    in f32, the row scale applied to the sums;
//  - otherwise (no AVX2, or AVX-512 without AMX from 16 tokens): rows widened to f32 slice by
//    slice for OpenBLAS.
//
// Storage: rows in groups of 16 and inputs padded to a multiple of 64; per group, per quad of
// inputs, the 16 rows' four codes side by side as offset bytes (code + 128). One 64-byte line is
// then one int8 dot-product step of 16 rows, and the tile layout of the wide products.
class Int8Matrix {
public:
    Int8Matrix() = default;
    // w: rows * cols values of type f32, f16 or bf16, row-major.
    static Int8Matrix quantize(const void *w, DType type, int64_t rows, int64_t cols, ThreadPool *pool = nullptr);
    static Int8Matrix quantize(const float *w, int64_t rows, int64_t cols, ThreadPool *pool = nullptr)
    {
        return quantize(w, DType::F32, rows, cols, pool);
    }

    int64_t rows() const { return m_rows; }
    int64_t cols() const { return m_cols; }
    bool empty() const { return m_rows == 0; }
    // The weights rounded held a NaN or an infinity: their rows' codes say nothing (a row's scale
    // leaves such values out), and the model they come from is damaged.
    bool heldNotNumbers() const { return m_heldNotNumbers; }
    // Bytes held (codes and scales).
    int64_t bytes() const;

    // y[t][rows] = x[t][cols] * W^T + bias for t < tokens; bias may be nullptr.
    void apply(const float *x, int64_t tokens, const float *bias, float *y, ThreadPool *pool = nullptr) const;
    // Every kernel, lowest level first, in the order the choice prefers them.
    static std::span<const Int8Kernel> kernels();
    // The kernel `apply` takes for this many tokens at the active level (for a matrix with narrow
    // wide activations if asked): what runs and what the benches print.
    static const Int8Kernel &kernelFor(int64_t tokens, bool narrowWide = false);
    // The same on a CPU that offers `offer` (the tiles: AMX bf16 tiles).
    static const Int8Kernel &kernelFor(int64_t tokens, bool narrowWide, KernelOffer offer);
    static const char *kernelName(int64_t tokens, bool narrowWide = false) { return kernelFor(tokens, narrowWide).name; }

    // Products of 16 tokens and more on AVX2 round their activations to [-64, 64] per block
    // instead of [-127, 127]: the codes then need no sign step per product (about 1.3x the
    // speed), and each block's rounding error doubles. Off unless a model measured it harmless.
    void setNarrowWideActivations(bool on) { m_narrowWide = on; }
    bool narrowWideActivations() const { return m_narrowWide; }
    // The same on the plain reference (codes times scales in f32, one product at a time).
    void applyReference(const float *x, int64_t tokens, const float *bias, float *y) const;

    // Rows [first, last) as floats, exactly code * scale: out[(last - first) * cols].
    void dequantizeRows(int64_t first, int64_t last, float *out) const;
    float scale(int64_t row) const { return m_scales[std::size_t(row)]; }
    int code(int64_t row, int64_t col) const;

    // Internal to the kernels.
    int64_t paddedCols() const { return m_paddedCols; }
    int64_t groups() const { return m_groups; }
    const uint8_t *groupCodes(int64_t group) const { return m_codes.data() + group * m_paddedCols * 16; }
    const float *scales() const { return m_scales.data(); }

private:
    int64_t m_rows = 0, m_cols = 0, m_paddedCols = 0, m_groups = 0;
    AlignedVector<uint8_t> m_codes;  // groups * paddedCols * 16
    AlignedVector<float> m_scales;   // groups * 16, zero for padding rows
    bool m_narrowWide = false;
    bool m_heldNotNumbers = false;
};

}  // namespace sorvin::inference
