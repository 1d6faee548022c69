#pragma once

// Internal to the 4-bit kernels: activation layouts and the per-level kernels.

#include "inference/core/QuantMatmul.h"

#include <cstdint>
#include <vector>

namespace sorvin::inference::detail {

// Float activations for the AVX2 kernel: each group of 64 reordered so that the j-th code of the
// eight words of a group meets its input: xp[g*64 + j*8 + i] = x[g*64 + 8*i + j].
struct FloatActivations {
    int64_t cols = 0, groups = 0;
    std::vector<float> xp;    // tokens * cols
    std::vector<float> xsum;  // tokens * groups: the plain sum of each group (for the biases)
};

// Int8 activations for the VNNI kernels: per block of 8 inputs a scale d = max|x| / 127 and
// codes round(x / d) (a 32-bit dot-product lane sums exactly one block). Groups come in pairs of 128 bytes: the even-indexed inputs of group 2p, of group
// 2p+1, then the odd-indexed of both, matching the low and high nibbles of the packed bytes.
struct Int8Activations {
    int64_t cols = 0, groups = 0, stride = 0;
    std::vector<int8_t> q;    // tokens * stride
    std::vector<float> d;     // tokens * groups * 8
    std::vector<float> xsum;  // tokens * groups
};

// Bf16 activations for the AMX kernel: per tile of 16 tokens (zero-padded), per pair of inputs,
// the 16 tokens' two values side by side (the tiles' pair layout).
struct Bf16Activations {
    int64_t cols = 0, tiles = 0;
    std::vector<uint16_t> pairs;  // tiles * 16 * cols
};

void rowScales(const QuantizedMatrix &m, int64_t row, float *scales, float *biases);
void matmulScalar(const QuantizedMatrix &m, const float *x, int64_t tokens, float *y, int64_t r0, int64_t r1);

void prepareFloat(const QuantizedMatrix &m, const float *x, int64_t tokens, FloatActivations &out);
void prepareInt8(const QuantizedMatrix &m, const float *x, int64_t tokens, Int8Activations &out);
void prepareBf16(const QuantizedMatrix &m, const float *x, int64_t tokens, Bf16Activations &out);

// Rows [r0, r1) of y[t * rows + r] for the tokens [t0, t1).
void matmulAvx2(const QuantizedMatrix &m, const FloatActivations &x, int64_t t0, int64_t t1, float *y, int64_t r0,
                int64_t r1);
void matmulAvxVnni(const QuantizedMatrix &m, const Int8Activations &x, int64_t t0, int64_t t1, float *y, int64_t r0,
                   int64_t r1);
// Rows [r0, r1) (a multiple of 32 apart) for every token, on AMX tiles.
void matmulAmx(const QuantizedMatrix &m, const Bf16Activations &x, int64_t tokens, float *y, int64_t r0, int64_t r1);
void matmulVnni512(const QuantizedMatrix &m, const Int8Activations &x, int64_t t0, int64_t t1, float *y, int64_t r0,
                   int64_t r1);

}  // namespace sorvin::inference::detail
