#pragma once

// Internal to the 4-bit kernels: activation layouts and the per-level kernels.

#include "inference/core/AlignedVector.h"
#include "inference/core/QuantMatmul.h"

#include <cstdint>
#include <vector>

namespace sorvin::inference::detail {

// Float activations for the AVX2 kernel: each group of 64 reordered so that the j-th code of the
// eight words of a group meets its input: xp[g*64 + j*8 + i] = x[g*64 + 8*i + j].
struct FloatActivations {
    int64_t cols = 0, groups = 0;
    AlignedVector<float> xp;    // tokens * cols
    AlignedVector<float> xsum;  // tokens * groups: the plain sum of each group (for the biases)
};

// Int8 activations for the VNNI kernels: per block of 8 inputs a scale d = max|x| / 127 and
// codes round(x / d) (a 32-bit dot-product lane sums exactly one block). Groups come in pairs of
// 128 bytes: the even-indexed inputs of group 2p, of group 2p+1, then the odd-indexed of both,
// matching the low and high nibbles of the packed bytes. Token by token, or interleaved: per pair,
// the tokens' 128 bytes (and their 16 block scales) side by side, so a kernel that takes several
// tokens at once finds them at fixed distances. Interleaved pairs of more than eight tokens hold
// room for more (`pairTokens`): pairs a multiple of 4 KiB apart would all fall into the same few
// cache sets.
struct Int8Activations {
    int64_t cols = 0, groups = 0, stride = 0, tokens = 0, pairTokens = 0;
    bool interleaved = false;
    AlignedVector<int8_t> q;    // pairTokens * stride
    AlignedVector<float> d;     // pairTokens * pairs * 16
    AlignedVector<float> xsum;  // tokens * groups

    // Where pair p of token t starts in q, and the block scales of group g of token t in d.
    int64_t pairOffset(int64_t t, int64_t p) const { return interleaved ? (p * pairTokens + t) * 128 : t * stride + p * 128; }
    int64_t scaleOffset(int64_t t, int64_t g) const
    {
        return interleaved ? ((g >> 1) * pairTokens + t) * 16 + (g & 1) * 8 : (t * groups + g) * 8;
    }
};

// Int8 activations for the AMX kernel: per token the codes round(x / d), one scale d = max|x| / 127
// per group of 64 (one tile product) and the group's plain sum, split into a high and a low bf16
// part for the bias tile product; tokens padded with zero rows to a whole tile of 16. Laid out as
// the second operands they are loaded as: per 16 tokens and group, a tile of 16 rows (inputs by
// four) of 16 tokens' four codes; the scales per 16 tokens and group side by side; the sums per
// 16 tokens and chunk of 8 groups a tile of 16 rows (per group the pair (high, low) twice).
struct Int8Rows {
    int64_t cols = 0, groups = 0, tokens = 0, padded = 0, chunks = 0;
    std::vector<int8_t> q;       // padded * groups * 64
    std::vector<float> d;        // padded * groups
    std::vector<uint16_t> sums;  // padded / 16 * chunks * 512
};

void rowScales(const QuantizedMatrix &m, int64_t row, float *scales, float *biases);
void matmulScalar(const QuantizedMatrix &m, const float *x, int64_t tokens, float *y, int64_t r0, int64_t r1);

void prepareFloat(const QuantizedMatrix &m, const float *x, int64_t tokens, FloatActivations &out);
void prepareInt8(const QuantizedMatrix &m, const float *x, int64_t tokens, Int8Activations &out,
                 bool interleaved = false);
void prepareInt8Rows(const QuantizedMatrix &m, const float *x, int64_t tokens, Int8Rows &out);

// Rows [r0, r1) of y[t * rows + r] for the tokens [t0, t1).
void matmulAvx2(const QuantizedMatrix &m, const FloatActivations &x, int64_t t0, int64_t t1, float *y, int64_t r0,
                int64_t r1);
// The int8 activations on AVX2 alone (maddubs/madd), interleaved; all of their tokens at once.
void matmulAvx2Int8(const QuantizedMatrix &m, const Int8Activations &x, int64_t t0, int64_t t1, float *y, int64_t r0,
                    int64_t r1);
// Passes of up to this many tokens stream the matrix once, row by row (decoding, verify passes);
// up to kStreamTokensNarrow where their activations stay in the first-level cache beside the
// codes (1.5 bytes per input and token): the tiles of eight tokens win beyond.
constexpr int64_t kStreamTokens = 4, kStreamTokensNarrow = 6, kStreamActivationBytes = 24576;
inline bool streamsPass(const QuantizedMatrix &m, int64_t tokens)
{
    return tokens <= kStreamTokens || (tokens <= kStreamTokensNarrow && tokens * m.cols * 3 / 2 <= kStreamActivationBytes);
}
// The tokens [t0, t1) (a pass that streamsPass; more than one interleaved) on AVX2, one row at
// a time (two where the pass's activations outgrow the first-level cache), the scales and biases
// read as they lie.
void matmulAvx2Int8Stream(const QuantizedMatrix &m, const Int8Activations &x, int64_t t0, int64_t t1, float *y,
                          int64_t r0, int64_t r1);
void matmulAvxVnni(const QuantizedMatrix &m, const Int8Activations &x, int64_t t0, int64_t t1, float *y, int64_t r0,
                   int64_t r1);
// Rows [r0, r1) (multiples of 16) for every token, on AMX int8 tiles.
void matmulAmxInt8(const QuantizedMatrix &m, const Int8Rows &x, float *y, int64_t r0, int64_t r1);
void matmulVnni512(const QuantizedMatrix &m, const Int8Activations &x, int64_t t0, int64_t t1, float *y, int64_t r0,
                   int64_t r1);

}  // namespace sorvin::inference::detail
