#include "inference/parakeet/Matrix.h"

#include "inference/core/Blas.h"
#include "inference/core/Half.h"
#include "inference/core/ThreadPool.h"

#include <algorithm>

namespace sorvin::inference::parakeet {

Matrix Matrix::view(const TensorView &tensor, int64_t rows, int64_t cols)
{
    Matrix m;
    m.m_rows = rows;
    m.m_cols = cols;
    m.m_dtype = tensor.dtype;
    m.m_data = tensor.data;
    return m;
}

Matrix Matrix::quantized(const TensorView &tensor, int64_t rows, int64_t cols)
{
    Matrix m;
    m.m_rows = rows;
    m.m_cols = cols;
    m.m_int8 = Int8Matrix::quantize(tensor.data, tensor.dtype, rows, cols);
    return m;
}

void Matrix::rowsToFloat(int64_t first, int64_t last, float *out) const
{
    if (owned()) {
        m_int8.dequantizeRows(first, last, out);
        return;
    }
    const std::size_t n = std::size_t((last - first) * m_cols);
    const std::size_t offset = std::size_t(first * m_cols);
    switch (m_dtype) {
    case DType::BF16:
        bf16ToF32(static_cast<const uint16_t *>(m_data) + offset, out, n);
        break;
    case DType::F16:
        f16ToF32(static_cast<const uint16_t *>(m_data) + offset, out, n);
        break;
    default:
        std::copy_n(static_cast<const float *>(m_data) + offset, n, out);
        break;
    }
}

void Matrix::apply(const float *in, int64_t T, const float *bias, float *out, ThreadPool *pool) const
{
    if (T <= 0 || m_rows == 0)
        return;
    ThreadPool &p = pool ? *pool : ThreadPool::shared();
    if (owned()) {
        m_int8.apply(in, T, bias, out, &p);
        return;
    }
    if (m_dtype == DType::F32) {
        linear(in, T, m_cols, static_cast<const float *>(m_data), m_rows, bias, out, &p);
        return;
    }
    linearWidened(in, T, m_cols, m_rows, bias, out,
                  [this](int64_t first, int64_t last, float *widened) { rowsToFloat(first, last, widened); }, &p);
}

}  // namespace sorvin::inference::parakeet
