#pragma once

#include <cstdint>
#include <functional>

namespace sorvin::inference {

class ThreadPool;

// Float matrix products over OpenBLAS. All matrices are row-major. OpenBLAS itself runs on one
// thread; the work is split over the runtime's pool (nullptr: the shared pool).

// C[M,N] = alpha * op(A)[M,K] * op(B)[K,N] + beta * C.
void gemm(bool transA, bool transB, int64_t M, int64_t N, int64_t K, float alpha, const float *A, int64_t lda,
          const float *B, int64_t ldb, float beta, float *C, int64_t ldc, ThreadPool *pool = nullptr);

// y[M] = alpha * A[M,N] * x + beta * y   (transA: y[N] = alpha * A^T x + beta * y).
void gemv(bool transA, int64_t M, int64_t N, float alpha, const float *A, int64_t lda, const float *x, float beta,
          float *y, ThreadPool *pool = nullptr);

// A linear layer: out[T, outFeatures] = in[T, inFeatures] * W[outFeatures, inFeatures]^T + bias.
// bias may be nullptr.
void linear(const float *in, int64_t T, int64_t inFeatures, const float *W, int64_t outFeatures, const float *bias,
            float *out, ThreadPool *pool = nullptr);

// The same for weights kept in another form: each slice of output features widens its own rows
// with widen(first, last, out[(last - first) * inFeatures]) and multiplies them at once, while
// they are still in cache.
void linearWidened(const float *in, int64_t T, int64_t inFeatures, int64_t outFeatures, const float *bias, float *out,
                   const std::function<void(int64_t, int64_t, float *)> &widen, ThreadPool *pool = nullptr);

}  // namespace sorvin::inference
