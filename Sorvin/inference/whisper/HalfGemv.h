#pragma once

#include <cstdint>

namespace sorvin::inference::whisper {

// y[rows] = W[rows, cols] x + bias with W stored as IEEE half floats: the decoder's per-token
// products read half the bytes of f32 weights, and decoding one token is bound by those bytes.
// Split over the shared pool; bias may be nullptr.
void gemvHalf(const uint16_t *W, int64_t rows, int64_t cols, const float *x, const float *bias, float *y);

}  // namespace sorvin::inference::whisper
