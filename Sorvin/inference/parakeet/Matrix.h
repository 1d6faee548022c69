#pragma once

#include "inference/core/Int8Matrix.h"
#include "inference/core/Tensor.h"

#include <cstdint>
#include <vector>

namespace sorvin::inference {
class ThreadPool;
}

namespace sorvin::inference::parakeet {

// A weight matrix [rows][cols], either rounded to int8 at load (owned, a quarter of its float32
// size) or kept in its file's precision (float32, float16 or bfloat16) as a view into the
// memory-mapped weights, half-precision rows widened slice by slice inside the product.
class Matrix {
public:
    Matrix() = default;
    // A view of `tensor` as [rows][cols]; the tensor's bytes must outlive the matrix.
    static Matrix view(const TensorView &tensor, int64_t rows, int64_t cols);
    // An owned int8 copy with one scale per row.
    static Matrix quantized(const TensorView &tensor, int64_t rows, int64_t cols);

    int64_t rows() const { return m_rows; }
    int64_t cols() const { return m_cols; }
    bool empty() const { return m_rows == 0; }
    bool owned() const { return !m_int8.empty(); }
    // Rounded from weights with a NaN or an infinity, which the rounding hides (Int8Matrix).
    bool heldNotNumbers() const { return m_int8.heldNotNumbers(); }

    // out[T][rows] = in[T][cols] * this^T + bias (bias may be nullptr).
    void apply(const float *in, int64_t T, const float *bias, float *out, ThreadPool *pool = nullptr) const;
    // Widens rows [first, last) into out[(last - first) * cols].
    void rowsToFloat(int64_t first, int64_t last, float *out) const;

private:
    int64_t m_rows = 0, m_cols = 0;
    DType m_dtype = DType::F32;
    const void *m_data = nullptr;
    Int8Matrix m_int8;
};

}  // namespace sorvin::inference::parakeet
