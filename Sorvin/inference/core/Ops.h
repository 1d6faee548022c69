#pragma once

#include "platform/ModelPasses.h"

#include <cstdint>
#include <vector>

namespace sorvin::inference {

class ThreadPool;

// Elementwise and row operations on float rows. `n` is the row length.

float dot(const float *a, const float *b, int64_t n);
void add(float *y, const float *x, int64_t n);              // y += x
void scale(float *y, float s, int64_t n);                   // y *= s
void mul(float *y, const float *x, int64_t n);              // y *= x

// out = x / sqrt(mean(x^2) + eps) * weight (weight may be nullptr: no gain). out may equal x.
void rmsNorm(const float *x, const float *weight, float *out, int64_t n, float eps);
// The same over `rows` rows of `n` with the given strides.
void rmsNormRows(const float *x, int64_t xStride, const float *weight, float *out, int64_t outStride, int64_t rows,
                 int64_t n, float eps);
// out = (x - mean) / sqrt(var + eps) * weight + bias (weight, bias may be nullptr).
void layerNorm(const float *x, const float *weight, const float *bias, float *out, int64_t n, float eps);

// In place, numerically stable (max subtracted). A row of all -inf becomes all zeros.
void softmax(float *x, int64_t n);
float logSumExp(const float *x, int64_t n);

void silu(float *x, int64_t n);                             // x * sigmoid(x)
void gelu(float *x, int64_t n);                             // exact, with erf
void geluTanh(float *x, int64_t n);                         // tanh approximation
// out = silu(gate) * up (the SwiGLU of Qwen/Llama feed-forward layers). out may equal gate.
void siluMul(const float *gate, const float *up, float *out, int64_t n);

// Rotary position embedding over the first `dims` of each head's `headDim` values.
// traditional = false: the halves [0, dims/2) and [dims/2, dims) form the pairs (Qwen, Llama);
// traditional = true: adjacent pairs (2i, 2i+1).
class RotaryEmbedding {
public:
    RotaryEmbedding() = default;
    RotaryEmbedding(int dims, float base, bool traditional, float scale = 1.0f);

    int dims() const { return m_dims; }
    // x: `heads` vectors of `headDim`, `headStride` apart, at absolute position `position`.
    void apply(float *x, int heads, int headDim, int64_t headStride, int64_t position) const;
    // The cosines and sines of `position` (dims / 2 each), worked out once for every head and
    // layer of a token, and the rotation with them.
    void angles(int64_t position, float *cos, float *sin) const;
    void apply(float *x, int heads, int64_t headStride, const float *cos, const float *sin) const;

private:
    int m_dims = 0;
    bool m_traditional = false;
    float m_scale = 1.0f;
    std::vector<float> m_invFreq;
};

// Scaled dot-product attention with grouped key/value heads.
// q: `tokens` rows, row t at q + t * qStride, holding `heads` vectors of headDim.
// Keys/values: for kv head h and position p, at k/v + h * kvHeadStride + p * headDim; kvLen
// positions. Query head i reads kv head i / (heads / kvHeads).
// causalOffset >= 0: query t sits at absolute position causalOffset + t and sees keys [0, that];
// causalOffset < 0: no mask. out: row t at out + t * outStride, heads * headDim values.
void attention(const float *q, int64_t tokens, int64_t qStride, const float *k, const float *v, int64_t kvLen,
               int64_t kvHeadStride, int heads, int kvHeads, int headDim, float scale, int64_t causalOffset,
               float *out, int64_t outStride, ThreadPool *pool = nullptr);

// Unmasked attention of `rows` queries over the same rows' keys and values (an encoder's self-
// attention). q, k, v and out: [rows][stride], head h at columns [h * headDim, (h + 1) * headDim).
// With AMX, heads of 64 and `bf16Tiles` the products run on bf16 tiles (inputs and weights
// rounded to bf16, sums in f32); otherwise in f32.
void selfAttention(const float *q, const float *k, const float *v, int64_t rows, int64_t stride, int heads,
                   int headDim, float scale, float *out, bool bf16Tiles = true, ThreadPool *pool = nullptr);
// The kernel selfAttention takes for such a window on this CPU, as the benches name it.
const char *selfAttentionKernelName(int64_t rows, int headDim, bool bf16Tiles = true);

// The same with keys and values stored as f16 (half the memory and the reading of a long cache).
// Below `kPassIndependenceLimit` queries each query comes out as it would alone; from there on the
// keys and values are widened for the float path.
void attentionF16(const float *q, int64_t tokens, int64_t qStride, const uint16_t *k, const uint16_t *v,
                  int64_t kvLen, int64_t kvHeadStride, int heads, int kvHeads, int headDim, float scale,
                  int64_t causalOffset, float *out, int64_t outStride, ThreadPool *pool = nullptr);
// The kernel attentionF16 takes for this many queries on this CPU, as the benches name it.
const char *attentionF16KernelName(int64_t tokens, int headDim);

}  // namespace sorvin::inference
