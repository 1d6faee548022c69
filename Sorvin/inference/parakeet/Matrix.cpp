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

Matrix Matrix::compact(const TensorView &tensor, int64_t rows, int64_t cols)
{
    if (tensor.dtype != DType::F32)
        return view(tensor, rows, cols);
    Matrix m;
    m.m_rows = rows;
    m.m_cols = cols;
    m.m_dtype = DType::BF16;
    const std::size_t n = std::size_t(rows * cols);
    m.m_owned.resize(n);
    const float *src = tensor.as<float>();
    ThreadPool::shared().parallelFor(int64_t(n), [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i)
            m.m_owned[std::size_t(i)] = f32ToBf16(src[i]);
    }, 1 << 16);
    m.m_data = m.m_owned.data();
    return m;
}

void Matrix::rowsToFloat(int64_t first, int64_t last, float *out) const
{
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

std::vector<float> Matrix::toFloat() const
{
    std::vector<float> out(static_cast<std::size_t>(m_rows * m_cols));
    rowsToFloat(0, m_rows, out.data());
    return out;
}

void Matrix::apply(const float *in, int64_t T, const float *bias, float *out, ThreadPool *pool) const
{
    if (T <= 0 || m_rows == 0)
        return;
    ThreadPool &p = pool ? *pool : ThreadPool::shared();
    if (m_dtype == DType::F32) {
        linear(in, T, m_cols, static_cast<const float *>(m_data), m_rows, bias, out, &p);
        return;
    }
    // Each slice of output columns widens its own weight rows and multiplies them at once, while
    // they are still in cache.
    const int64_t slices = std::max<int64_t>(1, std::min<int64_t>(m_rows / 32, int64_t(p.size()) * 4));
    const int64_t rowsPerSlice = (m_rows + slices - 1) / slices;
    p.parallelFor(slices, [&](int64_t s0, int64_t s1) {
        thread_local std::vector<float> widened;
        for (int64_t s = s0; s < s1; ++s) {
            const int64_t first = s * rowsPerSlice, last = std::min(m_rows, first + rowsPerSlice);
            if (first >= last)
                continue;
            widened.resize(std::size_t((last - first) * m_cols));
            rowsToFloat(first, last, widened.data());
            gemm(false, true, T, last - first, m_cols, 1.0f, in, m_cols, widened.data(), m_cols, 0.0f, out + first,
                 m_rows, &p);
            if (bias)
                for (int64_t t = 0; t < T; ++t) {
                    float *row = out + t * m_rows;
                    for (int64_t j = first; j < last; ++j)
                        row[j] += bias[j];
                }
        }
    });
}

}  // namespace sorvin::inference::parakeet
