/*
 * Multiplies float matrices with OpenBLAS and spreads the work over the runtime's thread pool.
 * Small products, or a pool of size one, go to OpenBLAS in one call; larger ones are cut so that
 * each chunk writes its own part of the output and needs no locking. linear() builds on gemv() and
 * gemm(), and linearWidened() does the same for weights that must first be turned into floats,
 * slice by slice.
 */
#include "inference/core/Blas.h"

#include "inference/core/ThreadPool.h"

#include <cblas.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace sorvin::inference {

namespace {

// OpenBLAS would start threads of its own; the runtime has one pool, so OpenBLAS runs serially
// inside its chunks.
void singleThreadedBlas()
{
    // The setting holds for the whole process, so it is made once, before the first product;
    // call_once makes other threads wait until it is in force.
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

ThreadPool &poolOr(ThreadPool *pool)
{
    return pool ? *pool : ThreadPool::shared();
}

// Below this many multiply-adds a product is not worth splitting.
constexpr int64_t kSplitWork = 1 << 16;

}  // namespace

// M and N are the sizes of C, and K is the shared inner size after any transposing. With an empty
// C it returns before touching OpenBLAS.
void gemm(bool transA, bool transB, int64_t M, int64_t N, int64_t K, float alpha, const float *A, int64_t lda,
          const float *B, int64_t ldb, float beta, float *C, int64_t ldc, ThreadPool *pool)
{
    if (M <= 0 || N <= 0)
        return;
    singleThreadedBlas();
    const auto ta = transA ? CblasTrans : CblasNoTrans;
    const auto tb = transB ? CblasTrans : CblasNoTrans;
    ThreadPool &p = poolOr(pool);
    // For example 32 x 32 x 63 = 64512 stays in one call, while 32 x 32 x 64 = 65536 is split.
    if (M * N * K < kSplitWork || p.size() == 1) {
        cblas_sgemm(CblasRowMajor, ta, tb, int(M), int(N), int(K), alpha, A, int(lda), B, int(ldb), beta, C, int(ldc));
        return;
    }
    // The longer side of C is split, which gives more chunks to share out. Each chunk applies beta
    // to its own part only, so every element of C is scaled once.
    if (M >= N) {
        // Rows of C: rows of op(A).
        p.parallelFor(M, [&](int64_t b, int64_t e) {
            // Row b of op(A) starts b whole rows into A, or at column b when A is transposed. The
            // stride stays lda either way.
            const float *a = transA ? A + b : A + b * lda;
            cblas_sgemm(CblasRowMajor, ta, tb, int(e - b), int(N), int(K), alpha, a, int(lda), B, int(ldb), beta,
                        C + b * ldc, int(ldc));
        }, 16);
    } else {
        p.parallelFor(N, [&](int64_t b, int64_t e) {
            const float *bb = transB ? B + b * ldb : B + b;
            cblas_sgemm(CblasRowMajor, ta, tb, int(M), int(e - b), int(K), alpha, A, int(lda), bb, int(ldb), beta,
                        C + b, int(ldc));
        }, 16);
    }
}

// M and N are the sizes of A as stored, also when transA is set; then x has M elements and y has
// N.
void gemv(bool transA, int64_t M, int64_t N, float alpha, const float *A, int64_t lda, const float *x, float beta,
          float *y, ThreadPool *pool)
{
    if (M <= 0 || N <= 0)
        return;
    singleThreadedBlas();
    ThreadPool &p = poolOr(pool);
    if (M * N < kSplitWork || p.size() == 1) {
        cblas_sgemv(CblasRowMajor, transA ? CblasTrans : CblasNoTrans, int(M), int(N), alpha, A, int(lda), x, 1, beta,
                    y, 1);
        return;
    }
    if (!transA) {
        p.parallelFor(M, [&](int64_t b, int64_t e) {
            cblas_sgemv(CblasRowMajor, CblasNoTrans, int(e - b), int(N), alpha, A + b * lda, int(lda), x, 1, beta,
                        y + b, 1);
        }, 32);
    } else {
        // y[N] = A^T x: columns of A split among threads.
        p.parallelFor(N, [&](int64_t b, int64_t e) {
            cblas_sgemv(CblasRowMajor, CblasTrans, int(M), int(e - b), alpha, A + b, int(lda), x, 1, beta, y + b, 1);
        }, 32);
    }
}

void linear(const float *in, int64_t T, int64_t inFeatures, const float *W, int64_t outFeatures, const float *bias,
            float *out, ThreadPool *pool)
{
    // For a single row, in * W^T equals W * in, so W is used untransposed as a matrix-vector
    // product. Beta is 0 in both branches, so out need not be initialised.
    if (T == 1) {
        gemv(false, outFeatures, inFeatures, 1.0f, W, inFeatures, in, 0.0f, out, pool);
    } else {
        gemm(false, true, T, outFeatures, inFeatures, 1.0f, in, inFeatures, W, inFeatures, 0.0f, out, outFeatures,
             pool);
    }
    if (bias) {
        for (int64_t t = 0; t < T; ++t) {
            float *row = out + t * outFeatures;
            for (int64_t j = 0; j < outFeatures; ++j)
                row[j] += bias[j];
        }
    }
}

void linearWidened(const float *in, int64_t T, int64_t inFeatures, int64_t outFeatures, const float *bias, float *out,
                   const std::function<void(int64_t, int64_t, float *)> &widen, ThreadPool *pool)
{
    if (T <= 0 || outFeatures <= 0)
        return;
    ThreadPool &p = poolOr(pool);
    // At least 32 output features per slice, and at most four slices per pool thread. 100 features
    // on 8 threads give 3 slices of 34, 34 and 32.
    const int64_t slices = std::max<int64_t>(1, std::min<int64_t>(outFeatures / 32, int64_t(p.size()) * 4));
    const int64_t perSlice = (outFeatures + slices - 1) / slices;
    p.parallelFor(slices, [&](int64_t s0, int64_t s1) {
        thread_local std::vector<float> widened;
        for (int64_t s = s0; s < s1; ++s) {
            const int64_t first = s * perSlice, last = std::min(outFeatures, first + perSlice);
            // Rounding perSlice up can leave the last slices empty: 1281 features on 10 threads
            // give 40 slices of 33, and slice 39 would start at 1287.
            if (first >= last)
                continue;
            // The buffer is kept per thread to save allocations. Resizing leaves old values in
            // place, so widen must write every element.
            widened.resize(std::size_t((last - first) * inFeatures));
            widen(first, last, widened.data());
            gemm(false, true, T, last - first, inFeatures, 1.0f, in, inFeatures, widened.data(), inFeatures, 0.0f,
                 out + first, outFeatures, &p);
            // Only this slice's columns are touched, as in the product above, so slices do not
            // write over each other.
            if (bias)
                for (int64_t t = 0; t < T; ++t)
                    for (int64_t j = first; j < last; ++j)
                        out[t * outFeatures + j] += bias[j];
        }
    });
}

}  // namespace sorvin::inference
