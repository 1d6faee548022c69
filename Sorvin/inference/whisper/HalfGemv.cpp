#include "inference/whisper/HalfGemv.h"

#include "inference/core/Cpu.h"
#include "inference/core/Half.h"
#include "inference/core/ThreadPool.h"

#include <immintrin.h>

namespace sorvin::inference::whisper {

namespace {

float dotScalar(const uint16_t *w, const float *x, int64_t n)
{
    float sum = 0.0f;
    for (int64_t i = 0; i < n; ++i)
        sum += f16ToF32(w[i]) * x[i];
    return sum;
}

__attribute__((target("avx2,fma,f16c"))) float dotAvx2(const uint16_t *w, const float *x, int64_t n)
{
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        a0 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w + i))),
                             _mm256_loadu_ps(x + i), a0);
        a1 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w + i + 8))),
                             _mm256_loadu_ps(x + i + 8), a1);
        a2 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w + i + 16))),
                             _mm256_loadu_ps(x + i + 16), a2);
        a3 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w + i + 24))),
                             _mm256_loadu_ps(x + i + 24), a3);
    }
    for (; i + 8 <= n; i += 8)
        a0 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w + i))),
                             _mm256_loadu_ps(x + i), a0);
    const __m256 s = _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
    __m128 r = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
    r = _mm_hadd_ps(r, r);
    r = _mm_hadd_ps(r, r);
    float sum = _mm_cvtss_f32(r);
    for (; i < n; ++i)
        sum += f16ToF32(w[i]) * x[i];
    return sum;
}

}  // namespace

void gemvHalf(const uint16_t *W, int64_t rows, int64_t cols, const float *x, const float *bias, float *y)
{
    const bool avx2 = activeKernelLevel() >= KernelLevel::Avx2;
    ThreadPool::shared().parallelFor(
        rows,
        [&](int64_t b, int64_t e) {
            for (int64_t r = b; r < e; ++r) {
                const float dot = avx2 ? dotAvx2(W + r * cols, x, cols) : dotScalar(W + r * cols, x, cols);
                y[r] = bias ? dot + bias[r] : dot;
            }
        },
        64);
}

}  // namespace sorvin::inference::whisper
