/*
 * Computes the float building blocks of a model pass: vector sums and products, normalisations,
 * softmax, activations, rotary position angles, and attention over keys and values in f32 or f16.
 * Many functions check the active kernel level and run either a vector body or a plain loop.
 * attention picks one of three paths by token count and head grouping; attentionF16 either cuts
 * the positions into pieces and merges them, or widens its inputs and hands them to attention.
 * Scratch space is thread-local and keeps old contents between calls, so a path must size and fill
 * what it reads.
 */
#include "inference/core/Ops.h"

#include "inference/core/Blas.h"
#include "inference/core/Cpu.h"
#include "inference/core/Half.h"
#include "inference/core/Simd.h"
#include "inference/core/ThreadPool.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvin::inference {

namespace {

// Guards the functions compiled for AVX2 and FMA: on a CPU without those instructions, running one
// would stop the program. Callers ask here first, or are reached only from a function that did.
bool useAvx2()
{
    return activeKernelLevel() >= KernelLevel::Avx2;
}


__attribute__((target("avx2,fma"))) float dotAvx2(const float *a, const float *b, int64_t n)
{
    // Two running sums let one multiply-add start before the previous one has finished. For n = 27
    // one round takes 16 values, a round of 8 goes into s0 alone, and the last 3 are added one at
    // a time. The grouping, and with it the rounding, depends on n but not on where the arrays lie
    // in memory.
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
    }
    for (; i + 8 <= n; i += 8)
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    float s = simd::hsum256(_mm256_add_ps(s0, s1));
    for (; i < n; ++i)
        s += a[i] * b[i];
    return s;
}

__attribute__((target("avx2,fma"))) void axpyAvx2(float *y, float a, const float *x, int64_t n)
{
    const __m256 va = _mm256_set1_ps(a);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(va, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i)
        y[i] += a * x[i];
}

// exp with about 2 ulp over the float range (Cody-Waite reduction, degree-6 polynomial).
__attribute__((target("avx2,fma"))) inline __m256 expAvx2(__m256 x)
{
    // The bounds keep the exponent built below in range: at the upper one x * log2(e) is just
    // under 127.5 and rounds to 127, at the lower one it rounds to -126, the smallest normal
    // exponent. Inputs below the lower bound, -infinity included, therefore give about 1.2e-38
    // instead of 0.
    const __m256 hi = _mm256_set1_ps(88.3762626647949f);
    const __m256 lo = _mm256_set1_ps(-87.3365478515625f);
    x = _mm256_min_ps(_mm256_max_ps(x, lo), hi);
    const __m256 log2e = _mm256_set1_ps(1.44269504088896341f);
    // Splits x into fx * ln 2 plus a small remainder, so that exp(x) = 2^fx * exp(remainder). For
    // x = 1, fx is 1, the remainder 0.3069 and its exponential 1.3591; doubled, that is 2.7183.
    __m256 fx = _mm256_round_ps(_mm256_mul_ps(x, log2e), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // ln 2 is taken off in two parts: a constant with few significant bits, then a small
    // correction. One float constant would lose digits of the remainder.
    x = _mm256_fnmadd_ps(fx, _mm256_set1_ps(0.693359375f), x);
    x = _mm256_fnmadd_ps(fx, _mm256_set1_ps(-2.12194440e-4f), x);
    __m256 y = _mm256_set1_ps(1.9875691500e-4f);
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(1.3981999507e-3f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(8.3334519073e-3f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(4.1665795894e-2f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(1.6666665459e-1f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(5.0000001201e-1f));
    const __m256 x2 = _mm256_mul_ps(x, x);
    // The polynomial so far covers the terms from x squared up. Adding 1 + x last makes an input
    // of 0 give exactly 1, the largest term of a softmax.
    y = _mm256_fmadd_ps(y, x2, _mm256_add_ps(x, _mm256_set1_ps(1.0f)));
    // Writes 2^fx directly as a float: fx plus the bias 127 goes into the exponent field, which
    // starts at bit 23. For fx = 1 the field holds 128, which reads as 2.0.
    __m256i e = _mm256_add_epi32(_mm256_cvtps_epi32(fx), _mm256_set1_epi32(127));
    e = _mm256_slli_epi32(e, 23);
    return _mm256_mul_ps(y, _mm256_castsi256_ps(e));
}

// SiLU is g * sigmoid(g), computed as g / (1 + exp(-g)) and multiplied by `up` when that is given.
// A block is loaded before its result is stored, so `out` may be the same array as `gate`, which
// silu uses. expAvx2 caps its result near 2.4e38, so the divisor stays finite for very negative
// gates.
__attribute__((target("avx2,fma"))) void siluMulAvx2(const float *gate, const float *up, float *out, int64_t n)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 zero = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 g = _mm256_loadu_ps(gate + i);
        const __m256 s = _mm256_div_ps(g, _mm256_add_ps(one, expAvx2(_mm256_sub_ps(zero, g))));
        _mm256_storeu_ps(out + i, up ? _mm256_mul_ps(s, _mm256_loadu_ps(up + i)) : s);
    }
    for (; i < n; ++i) {
        const float s = gate[i] / (1.0f + std::exp(-gate[i]));
        out[i] = up ? s * up[i] : s;
    }
}

// x = exp(x - max) in place; returns the sum.
__attribute__((target("avx2,fma"))) float expSumAvx2(float *x, int64_t n, float max)
{
    // With the true maximum of x passed in, the largest term is 1, so the sum is at least 1 and
    // does not overflow: {1, 3} with max 3 becomes {0.1353, 1} and returns 1.1353.
    const __m256 vmax = _mm256_set1_ps(max);
    __m256 acc = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 e = expAvx2(_mm256_sub_ps(_mm256_loadu_ps(x + i), vmax));
        _mm256_storeu_ps(x + i, e);
        acc = _mm256_add_ps(acc, e);
    }
    float sum = simd::hsum256(acc);
    for (; i < n; ++i) {
        x[i] = std::exp(x[i] - max);
        sum += x[i];
    }
    return sum;
}

__attribute__((target("avx2,fma"))) void softmaxAvx2(float *x, int64_t n, float max)
{
    // Expects softmax to have dealt with rows whose maximum is -infinity. Full blocks are
    // multiplied by the reciprocal of the sum while the tail is divided by it, so equal inputs in
    // the two parts may differ in the last bit.
    const float sum = expSumAvx2(x, n, max);
    int64_t i = 0;
    const __m256 inv = _mm256_set1_ps(1.0f / sum);
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), inv));
    for (; i < n; ++i)
        x[i] /= sum;
}

// GELU with erf by Abramowitz and Stegun 7.1.26 (absolute error of erf below 1.5e-7).
__attribute__((target("avx2,fma"))) void geluAvx2(float *x, int64_t n)
{
    const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f);
    const __m256 invSqrt2 = _mm256_set1_ps(0.70710678118654752f), p = _mm256_set1_ps(0.3275911f);
    const __m256 a1 = _mm256_set1_ps(0.254829592f), a2 = _mm256_set1_ps(-0.284496736f),
                 a3 = _mm256_set1_ps(1.421413741f), a4 = _mm256_set1_ps(-1.453152027f),
                 a5 = _mm256_set1_ps(1.061405429f);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        // GELU is x / 2 * (1 + erf(x / sqrt 2)). The erf formula holds for arguments from 0 up, so
        // it runs on |z|; erf is odd, so putting the sign bit of z back gives the negative half.
        const __m256 z = _mm256_mul_ps(v, invSqrt2);
        const __m256 az = _mm256_andnot_ps(sign, z);
        const __m256 t = _mm256_div_ps(one, _mm256_fmadd_ps(p, az, one));
        __m256 poly = _mm256_fmadd_ps(a5, t, a4);
        poly = _mm256_fmadd_ps(poly, t, a3);
        poly = _mm256_fmadd_ps(poly, t, a2);
        poly = _mm256_fmadd_ps(poly, t, a1);
        poly = _mm256_mul_ps(poly, t);
        const __m256 e = expAvx2(_mm256_sub_ps(_mm256_setzero_ps(), _mm256_mul_ps(az, az)));
        const __m256 erfAbs = _mm256_fnmadd_ps(poly, e, one);
        const __m256 erf = _mm256_or_ps(erfAbs, _mm256_and_ps(sign, z));
        _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_mul_ps(half, v), _mm256_add_ps(one, erf)));
    }
    // The last n % 8 values use the library's erf, so the same input may give a slightly different
    // result depending on its place in the array.
    for (; i < n; ++i)
        x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678118654752f));
}

__attribute__((target("avx2,fma"))) float maxAvx2(const float *x, int64_t n)
{
    // Starting from -infinity makes lengths below 8 work: no block is read, the reduction yields
    // -infinity and the tail decides. An empty array returns -infinity.
    __m256 m = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        m = _mm256_max_ps(m, _mm256_loadu_ps(x + i));
    __m128 r = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
    r = _mm_max_ps(r, _mm_movehl_ps(r, r));
    r = _mm_max_ss(r, _mm_movehdup_ps(r));
    float best = _mm_cvtss_f32(r);
    for (; i < n; ++i)
        best = std::max(best, x[i]);
    return best;
}

// Two passes in float over 8 lanes: the mean, then the centred squares (no cancellation).
__attribute__((target("avx2,fma"))) void layerNormAvx2(const float *x, const float *weight, const float *bias,
                                                        float *out, int64_t n, float eps)
{
    __m256 acc = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        acc = _mm256_add_ps(acc, _mm256_loadu_ps(x + i));
    float sum = simd::hsum256(acc);
    for (; i < n; ++i)
        sum += x[i];
    const float mean = sum / float(n);
    const __m256 vm = _mm256_set1_ps(mean);
    acc = _mm256_setzero_ps();
    for (i = 0; i + 8 <= n; i += 8) {
        const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(x + i), vm);
        acc = _mm256_fmadd_ps(d, d, acc);
    }
    float var = simd::hsum256(acc);
    for (; i < n; ++i)
        var += (x[i] - mean) * (x[i] - mean);
    // eps sits under the root, so with a positive eps a constant input, whose variance is 0, is
    // not divided by 0 and comes out as 0 before the bias is added.
    const float inv = 1.0f / std::sqrt(var / float(n) + eps);
    const __m256 vi = _mm256_set1_ps(inv);
    // weight and bias are optional independently of one another. The mean and variance are
    // finished before the first store and a block is loaded before it is written, so out may be x
    // itself.
    for (i = 0; i + 8 <= n; i += 8) {
        __m256 v = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(x + i), vm), vi);
        if (weight)
            v = _mm256_mul_ps(v, _mm256_loadu_ps(weight + i));
        if (bias)
            v = _mm256_add_ps(v, _mm256_loadu_ps(bias + i));
        _mm256_storeu_ps(out + i, v);
    }
    for (; i < n; ++i) {
        float v = (x[i] - mean) * inv;
        if (weight)
            v *= weight[i];
        if (bias)
            v += bias[i];
        out[i] = v;
    }
}

void axpy(float *y, float a, const float *x, int64_t n)
{
    if (useAvx2())
        return axpyAvx2(y, a, x, n);
    for (int64_t i = 0; i < n; ++i)
        y[i] += a * x[i];
}

// Serves the generic few-queries path, which also runs on AVX2 machines when headDim does not suit
// the vector code; hence a level check of its own.
float expSum(float *x, int64_t n, float max)
{
    if (useAvx2())
        return expSumAvx2(x, n, max);
    float sum = 0.0f;
    for (int64_t i = 0; i < n; ++i) {
        x[i] = std::exp(x[i] - max);
        sum += x[i];
    }
    return sum;
}

}  // namespace

// The vector and the plain version add in different orders, so kernel levels agree only up to
// rounding. For n = 0 the result is 0.
float dot(const float *a, const float *b, int64_t n)
{
    if (useAvx2())
        return dotAvx2(a, b, n);
    float s = 0.0f;
    for (int64_t i = 0; i < n; ++i)
        s += a[i] * b[i];
    return s;
}

void add(float *y, const float *x, int64_t n)
{
    for (int64_t i = 0; i < n; ++i)
        y[i] += x[i];
}

void scale(float *y, float s, int64_t n)
{
    for (int64_t i = 0; i < n; ++i)
        y[i] *= s;
}

void mul(float *y, const float *x, int64_t n)
{
    for (int64_t i = 0; i < n; ++i)
        y[i] *= x[i];
}

void rmsNorm(const float *x, const float *weight, float *out, int64_t n, float eps)
{
    // The mean square comes from dot; unlike in layerNorm, no mean is subtracted. For x = {3, 4}
    // it is 12.5, the factor about 0.283 and the result about {0.849, 1.131} without weights. With
    // a positive eps a row of zeros stays zero.
    const float ms = dot(x, x, n) / float(n);
    const float inv = 1.0f / std::sqrt(ms + eps);
    if (weight) {
        for (int64_t i = 0; i < n; ++i)
            out[i] = x[i] * inv * weight[i];
    } else {
        for (int64_t i = 0; i < n; ++i)
            out[i] = x[i] * inv;
    }
}

// Strides count floats, not bytes, and may exceed n; what lies between the rows of out is left
// untouched. The rows share one weight vector.
void rmsNormRows(const float *x, int64_t xStride, const float *weight, float *out, int64_t outStride, int64_t rows,
                 int64_t n, float eps)
{
    for (int64_t r = 0; r < rows; ++r)
        rmsNorm(x + r * xStride, weight, out + r * outStride, n, eps);
}

void layerNorm(const float *x, const float *weight, const float *bias, float *out, int64_t n, float eps)
{
    if (useAvx2())
        return layerNormAvx2(x, weight, bias, out, n, eps);
    // This path adds the values one after another, so it sums in double; the vector version
    // spreads them over eight float sums. The two may differ in the last digits.
    double mean = 0.0;
    for (int64_t i = 0; i < n; ++i)
        mean += x[i];
    mean /= double(n);
    double var = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        const double d = x[i] - mean;
        var += d * d;
    }
    var /= double(n);
    const float inv = float(1.0 / std::sqrt(var + eps));
    const float m = float(mean);
    for (int64_t i = 0; i < n; ++i) {
        float v = (x[i] - m) * inv;
        if (weight)
            v *= weight[i];
        if (bias)
            v += bias[i];
        out[i] = v;
    }
}

void softmax(float *x, int64_t n)
{
    if (n <= 0)
        return;
    // Taking the maximum off first leaves the quotients unchanged but keeps exp from overflowing:
    // {1000, 1002} is treated as {-2, 0} and gives about {0.119, 0.881}.
    float max = -std::numeric_limits<float>::infinity();
    if (useAvx2()) {
        max = maxAvx2(x, n);
    } else {
        for (int64_t i = 0; i < n; ++i)
            max = std::max(max, x[i]);
    }
    // A row whose scores are all -infinity becomes all zeros. Going on would subtract -infinity
    // from itself, which is NaN.
    if (max == -std::numeric_limits<float>::infinity()) {
        std::fill(x, x + n, 0.0f);
        return;
    }
    if (useAvx2())
        return softmaxAvx2(x, n, max);
    float sum = 0.0f;
    for (int64_t i = 0; i < n; ++i) {
        x[i] = std::exp(x[i] - max);
        sum += x[i];
    }
    for (int64_t i = 0; i < n; ++i)
        x[i] /= sum;
}

// The logarithm of the sum of exp(x), with the maximum taken out so that large inputs do not
// overflow: for {1000, 1000} the inner sum is 2 and the result about 1000.693. An empty array
// leaves max at -infinity and returns that.
float logSumExp(const float *x, int64_t n)
{
    float max = -std::numeric_limits<float>::infinity();
    for (int64_t i = 0; i < n; ++i)
        max = std::max(max, x[i]);
    if (max == -std::numeric_limits<float>::infinity())
        return max;
    double sum = 0.0;
    for (int64_t i = 0; i < n; ++i)
        sum += std::exp(double(x[i] - max));
    return max + float(std::log(sum));
}

// Passes a null `up`, which siluMul treats as a factor of 1, and the same array as input and
// output.
void silu(float *x, int64_t n)
{
    siluMul(x, nullptr, x, n);
}

void siluMul(const float *gate, const float *up, float *out, int64_t n)
{
    if (useAvx2())
        return siluMulAvx2(gate, up, out, n);
    for (int64_t i = 0; i < n; ++i) {
        const float s = gate[i] / (1.0f + std::exp(-gate[i]));
        out[i] = up ? s * up[i] : s;
    }
}

void gelu(float *x, int64_t n)
{
    if (useAvx2())
        return geluAvx2(x, n);
    for (int64_t i = 0; i < n; ++i)
        x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678118654752f));
}

void geluTanh(float *x, int64_t n)
{
    constexpr float k = 0.79788456080286536f;  // sqrt(2 / pi)
    for (int64_t i = 0; i < n; ++i) {
        const float v = x[i];
        x[i] = 0.5f * v * (1.0f + std::tanh(k * (v + 0.044715f * v * v * v)));
    }
}

RotaryEmbedding::RotaryEmbedding(int dims, float base, bool traditional, float scale)
    : m_dims(dims), m_traditional(traditional), m_scale(scale)
{
    // One frequency per pair of dimensions, base^(-2i / dims): dims = 4 and base = 10000 give {1,
    // 0.01}. With an odd dims the last dimension has no partner, and apply does not rotate it.
    m_invFreq.resize(std::size_t(dims / 2));
    for (int i = 0; i < dims / 2; ++i)
        m_invFreq[std::size_t(i)] = float(1.0 / std::pow(double(base), double(2 * i) / double(dims)));
}

void RotaryEmbedding::angles(int64_t position, float *cosv, float *sinv) const
{
    // cosv and sinv need room for m_dims / 2 values. m_scale multiplies the position, so a scale
    // of 0.5 gives position 10 the angles of position 5.
    const int half = m_dims / 2;
    const double pos = double(position) * double(m_scale);
    // Angles in double: positions of a few thousand times frequencies near 1 lose digits in float.
    for (int i = 0; i < half; ++i) {
        const double a = pos * double(m_invFreq[std::size_t(i)]);
        cosv[i] = float(std::cos(a));
        sinv[i] = float(std::sin(a));
    }
}

void RotaryEmbedding::apply(float *x, int heads, int64_t headStride, const float *cosv, const float *sinv) const
{
    // Rotates pairs of values in place. The layouts differ only in who is paired: neighbours (0
    // with 1) in the traditional one, otherwise i with i + half. Queries and keys must use the
    // same layout, the one the weights were trained with. Values of a head beyond m_dims stay as
    // they are.
    const int half = m_dims / 2;
    for (int h = 0; h < heads; ++h) {
        float *v = x + h * headStride;
        if (m_traditional) {
            for (int i = 0; i < half; ++i) {
                // Both old values are copied first, because the second assignment still needs the
                // a that the first one overwrites.
                const float a = v[2 * i], b = v[2 * i + 1];
                v[2 * i] = a * cosv[i] - b * sinv[i];
                v[2 * i + 1] = a * sinv[i] + b * cosv[i];
            }
        } else {
            for (int i = 0; i < half; ++i) {
                const float a = v[i], b = v[i + half];
                v[i] = a * cosv[i] - b * sinv[i];
                v[i + half] = a * sinv[i] + b * cosv[i];
            }
        }
    }
}

void RotaryEmbedding::apply(float *x, int heads, int headDim, int64_t headStride, int64_t position) const
{
    (void)headDim;
    // Kept per thread and only grown. The two are resized together, so checking one is enough. The
    // angles depend on the position alone, so one computation serves all heads of the call.
    thread_local std::vector<float> cosBuf, sinBuf;
    const auto half = std::size_t(m_dims / 2);
    if (cosBuf.size() < half) {
        cosBuf.resize(half);
        sinBuf.resize(half);
    }
    angles(position, cosBuf.data(), sinBuf.data());
    apply(x, heads, headStride, cosBuf.data(), sinBuf.data());
}

namespace {

// Many queries (a prompt): per head, scores and the weighted sum are matrix products.
void attentionByProducts(const float *q, int64_t tokens, int64_t qStride, const float *k, const float *v,
                         int64_t kvLen, int64_t kvHeadStride, int heads, int group, int headDim, float scaleFactor,
                         int64_t causalOffset, float *out, int64_t outStride, ThreadPool &p)
{
    // Per head: scores = q * k^T, a softmax per query, then output = scores * v. h / group picks
    // the key/value head, so with 32 heads over 8 key/value heads the group is 4 and query head 13
    // reads head 3.
    p.parallelFor(heads, [&](int64_t b, int64_t e) {
        thread_local std::vector<float> scores;
        if (scores.size() < std::size_t(tokens * kvLen))
            scores.resize(std::size_t(tokens * kvLen));
        float *s = scores.data();
        for (int64_t h = b; h < e; ++h) {
            const float *qh = q + h * headDim;
            const float *kh = k + (h / group) * kvHeadStride;
            const float *vh = v + (h / group) * kvHeadStride;
            // Computes the scores of all kvLen positions, hidden ones included; the mask comes
            // afterwards. The 0.0f makes the product replace what the reused buffer held.
            gemm(false, true, tokens, kvLen, headDim, scaleFactor, qh, qStride, kh, headDim, 0.0f, s, kvLen, &p);
            for (int64_t t = 0; t < tokens; ++t) {
                float *row = s + t * kvLen;
                // causalOffset is the number of positions before the first query's own; a negative
                // one turns the mask off. With kvLen = 14, causalOffset = 10 and four tokens, the
                // queries see 11, 12, 13 and 14 positions.
                const int64_t visible = causalOffset >= 0 ? std::min<int64_t>(kvLen, causalOffset + t + 1) : kvLen;
                softmax(row, visible);
                // The next product runs over whole rows, so hidden positions need a weight of
                // exactly 0. Since they also stay out of the softmax, the visible weights alone
                // sum to 1.
                std::fill(row + visible, row + kvLen, 0.0f);
            }
            gemm(false, false, tokens, headDim, kvLen, 1.0f, s, kvLen, vh, headDim, 0.0f, out + h * headDim, outStride,
                 &p);
        }
    });
}

}  // namespace

void attention(const float *q, int64_t tokens, int64_t qStride, const float *k, const float *v, int64_t kvLen,
               int64_t kvHeadStride, int heads, int kvHeads, int headDim, float scaleFactor, int64_t causalOffset,
               float *out, int64_t outStride, ThreadPool *pool)
{
    if (tokens <= 0 || heads <= 0)
        return;
    // Query heads per key/value head; std::max avoids a division by a kvHeads of 0. heads must be
    // a multiple of kvHeads, or h / group could pass the last key/value head.
    const int group = heads / std::max(kvHeads, 1);
    ThreadPool &p = pool ? *pool : ThreadPool::shared();
    // This shortcut treats the query heads of a group as rows headDim apart, and gains only when
    // several heads share their keys. An empty kvLen falls through to the last path, which writes
    // zeros.
    if (tokens == 1 && group > 1 && kvLen > 0 && qStride >= int64_t(heads) * headDim) {
        // One query (decoding): the heads of a group sit side by side, so each group reads its
        // keys and values once, as a product of `group` rows.
        p.parallelFor(kvHeads, [&](int64_t b, int64_t e) {
            thread_local std::vector<float> scores;
            if (scores.size() < std::size_t(group * kvLen))
                scores.resize(std::size_t(group * kvLen));
            float *s = scores.data();
            for (int64_t kv = b; kv < e; ++kv) {
                const float *qg = q + kv * group * headDim;
                const float *kh = k + kv * kvHeadStride;
                const float *vh = v + kv * kvHeadStride;
                // With a single token only visible positions enter the products, so the score rows
                // are packed `visible` wide and nothing has to be cleared behind them, unlike in
                // attentionByProducts.
                const int64_t visible = causalOffset >= 0 ? std::min<int64_t>(kvLen, causalOffset + 1) : kvLen;
                gemm(false, true, group, visible, headDim, scaleFactor, qg, headDim, kh, headDim, 0.0f, s, visible, &p);
                for (int i = 0; i < group; ++i)
                    softmax(s + i * visible, visible);
                gemm(false, false, group, headDim, visible, 1.0f, s, visible, vh, headDim, 0.0f,
                     out + kv * group * headDim, headDim, &p);
            }
        });
        return;
    }
    // From 16 tokens on, each head runs as whole matrix products. Fewer tokens go to the loop
    // below, which handles one token and head at a time with dot and axpy.
    if (tokens >= 16 && kvLen > 0) {
        attentionByProducts(q, tokens, qStride, k, v, kvLen, kvHeadStride, heads, group, headDim, scaleFactor,
                            causalOffset, out, outStride, p);
        return;
    }
    p.parallelFor(tokens * heads, [&](int64_t b, int64_t e) {
        thread_local std::vector<float> scores;
        if (scores.size() < std::size_t(kvLen))
            scores.resize(std::size_t(kvLen));
        for (int64_t idx = b; idx < e; ++idx) {
            // Items number the pairs of token and head, token first: with 8 heads, item 19 is
            // token 2, head 3. Each pair writes its own stretch of out, so the threads need no
            // lock.
            const int64_t t = idx / heads;
            const int h = int(idx % heads);
            const float *qv = q + t * qStride + int64_t(h) * headDim;
            const float *kh = k + int64_t(h / group) * kvHeadStride;
            const float *vh = v + int64_t(h / group) * kvHeadStride;
            int64_t visible = kvLen;
            if (causalOffset >= 0)
                visible = std::min<int64_t>(kvLen, causalOffset + t + 1);
            float *o = out + t * outStride + int64_t(h) * headDim;
            // axpy adds to what is there, so the output starts at zero, and it stays zero when no
            // position is visible.
            std::fill(o, o + headDim, 0.0f);
            if (visible <= 0)
                continue;
            float *s = scores.data();
            for (int64_t pos = 0; pos < visible; ++pos)
                s[pos] = dot(qv, kh + pos * headDim, headDim) * scaleFactor;
            softmax(s, visible);
            for (int64_t pos = 0; pos < visible; ++pos)
                axpy(o, s[pos], vh + pos * headDim, headDim);
        }
    });
}


namespace {

// Fewer queries than this take the few-queries path, where each query's figures are its own: a
// verify step or a prefill block then computes each token as a pass of it alone would.
constexpr int64_t kFewQueries = kPassIndependenceLimit;

// Positions per piece of the few-queries path. Fixed, so a query's result never depends on how
// many other queries share the pass or how many threads run it.
constexpr int64_t kPositionsPerPiece = 256;

// How many positions ahead the few-queries path asks for keys and values.
constexpr int64_t kKeyFarAhead = 64, kKeyNearAhead = 8;

// Lets single functions use these instruction sets whatever the file as a whole is compiled for.
// Functions marked with it may run only after wideFewQueries has agreed.
#define SORVIN_ATTN512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx2,fma,f16c")))

// exp as expAvx2, sixteen lanes at a time.
SORVIN_ATTN512 inline __m512 exp512(__m512 x)
{
    // The bounds, constants and steps are those of expAvx2; changing one function alone would let
    // the two kernels drift apart.
    x = _mm512_min_ps(_mm512_max_ps(x, _mm512_set1_ps(-87.3365478515625f)), _mm512_set1_ps(88.3762626647949f));
    const __m512 fx = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                           _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    x = _mm512_fnmadd_ps(fx, _mm512_set1_ps(0.693359375f), x);
    x = _mm512_fnmadd_ps(fx, _mm512_set1_ps(-2.12194440e-4f), x);
    __m512 y = _mm512_set1_ps(1.9875691500e-4f);
    y = _mm512_fmadd_ps(y, x, _mm512_set1_ps(1.3981999507e-3f));
    y = _mm512_fmadd_ps(y, x, _mm512_set1_ps(8.3334519073e-3f));
    y = _mm512_fmadd_ps(y, x, _mm512_set1_ps(4.1665795894e-2f));
    y = _mm512_fmadd_ps(y, x, _mm512_set1_ps(1.6666665459e-1f));
    y = _mm512_fmadd_ps(y, x, _mm512_set1_ps(5.0000001201e-1f));
    y = _mm512_fmadd_ps(y, _mm512_mul_ps(x, x), _mm512_add_ps(x, _mm512_set1_ps(1.0f)));
    const __m512i e = _mm512_slli_epi32(_mm512_add_epi32(_mm512_cvtps_epi32(fx), _mm512_set1_epi32(127)), 23);
    return _mm512_mul_ps(y, _mm512_castsi512_ps(e));
}

// One piece of positions [start, end) of one key/value head for `queries` queries (query i at
// q[i], seeing `seen[i]` positions of the piece): per query its maximum score, the sum of its
// weights and the weighted values, at part + i * (headDim + 2). Keys and values are widened once
// per position for all queries; a query's figures never depend on the others. headDim is a
// multiple of 16, at most 256.
SORVIN_ATTN512 void attendPiece512(const float *const *q, int64_t queries, const int64_t *seen, const uint16_t *k,
                                   const uint16_t *v, int64_t start, int64_t end, int headDim, float scaleFactor,
                                   float *scores, int64_t scoreStride, float *part)
{
    const int slices = headDim / 16;
    const int64_t partStride = headDim + 2;
    const int64_t rowBytes = int64_t(headDim) * 2;
    for (int64_t pos = start; pos < end; ++pos) {
        // One core keeps enough reads in flight only when asked ahead: the keys far ahead into the
        // second-level cache and shortly ahead into the first, this piece's values alongside so the
        // weighted sum below finds them near.
        const char *kp = reinterpret_cast<const char *>(k + pos * headDim);
        const char *vp = reinterpret_cast<const char *>(v + pos * headDim);
        for (int64_t line = 0; line < rowBytes; line += 64) {
            // For headDim = 128 a row is 256 bytes, or four cache lines, so the far request
            // reaches 16 KiB ahead and the near one 2 KiB. Near the end these addresses pass the
            // last position; a prefetch does not fault, so no bound is checked.
            _mm_prefetch(kp + kKeyFarAhead * rowBytes + line, _MM_HINT_T1);
            _mm_prefetch(kp + kKeyNearAhead * rowBytes + line, _MM_HINT_T0);
            _mm_prefetch(vp + kKeyNearAhead * rowBytes + line, _MM_HINT_T1);
        }
        // Room for 16 slices of 16 floats, that is headDim = 256, the limit wideFewQueries
        // enforces.
        __m512 key[16];
        for (int j = 0; j < slices; ++j)
            key[j] = _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(k + pos * headDim + 16 * j)));
        for (int64_t i = 0; i < queries; ++i) {
            // A query sees a prefix of the piece, so once pos has passed its count the query is
            // done with scores.
            if (pos - start >= seen[i])
                continue;
            // Even slices add into a and odd ones into b, so two chains of multiply-adds overlap.
            // With headDim = 48 there are three slices: the loop takes two and the third goes into
            // a.
            __m512 a = _mm512_setzero_ps(), b = _mm512_setzero_ps();
            for (int j = 0; j + 1 < slices; j += 2) {
                a = _mm512_fmadd_ps(_mm512_loadu_ps(q[i] + 16 * j), key[j], a);
                b = _mm512_fmadd_ps(_mm512_loadu_ps(q[i] + 16 * j + 16), key[j + 1], b);
            }
            if (slices & 1)
                a = _mm512_fmadd_ps(_mm512_loadu_ps(q[i] + 16 * (slices - 1)), key[slices - 1], a);
            scores[i * scoreStride + pos - start] = _mm512_reduce_add_ps(_mm512_add_ps(a, b)) * scaleFactor;
        }
    }
    // Weights; the positions a query does not see weigh nothing.
    const int64_t n = end - start;
    for (int64_t i = 0; i < queries; ++i) {
        float *s = scores + i * scoreStride;
        float *pq = part + i * partStride;
        const int64_t m = seen[i];
        // The weighted sum below runs over the whole piece for several queries at once, so
        // positions this query does not see must hold 0 rather than an old score.
        std::fill(s + m, s + n, 0.0f);
        // A maximum of -infinity marks a piece the query sees nothing of; the merge in
        // attentionFewQueries skips it.
        if (m == 0) {
            pq[0] = -std::numeric_limits<float>::infinity();
            pq[1] = 0.0f;
            continue;
        }
        __m512 vmax = _mm512_set1_ps(-std::numeric_limits<float>::infinity());
        int64_t at = 0;
        for (; at + 16 <= m; at += 16)
            vmax = _mm512_max_ps(vmax, _mm512_loadu_ps(s + at));
        float max = _mm512_reduce_max_ps(vmax);
        for (int64_t r = at; r < m; ++r)
            max = std::max(max, s[r]);
        const __m512 mv = _mm512_set1_ps(max);
        __m512 sum = _mm512_setzero_ps();
        // The tail goes through the same exp512 under a mask: for m = 20 the second round starts
        // at 16 with mask 0xf. The result is masked again before it is summed, because the
        // exponential of an unused lane is not 0 and would inflate the sum.
        for (at = 0; at < m; at += 16) {
            const auto mask = __mmask16(m - at >= 16 ? 0xffff : (1u << (m - at)) - 1);
            const __m512 e = _mm512_maskz_mov_ps(mask, exp512(_mm512_sub_ps(_mm512_maskz_loadu_ps(mask, s + at), mv)));
            _mm512_mask_storeu_ps(s + at, mask, e);
            sum = _mm512_add_ps(sum, e);
        }
        // The sum and the values are relative to this piece's own maximum and not yet normalised;
        // storing the maximum lets the merge bring the pieces to one scale.
        pq[0] = max;
        pq[1] = _mm512_reduce_add_ps(sum);
    }
    // Weighted values: up to 4 queries by 4 slices of 16 dimensions at a time, position by
    // position, so the rows are read in order and 16 sums run side by side. Each sum still adds
    // its positions in order.
    for (int j0 = 0; j0 < slices; j0 += 4) {
        const int width = std::min(4, slices - j0);
        for (int64_t i0 = 0; i0 < queries; i0 += 4) {
            const int64_t count = std::min<int64_t>(4, queries - i0);
            // Sixteen sums, four widened values and one weight take 21 of the 32 vector registers,
            // so a full block can stay out of memory. A query's sums use only its own weights, so
            // who shares its block does not change them.
            __m512 acc[4][4];
            for (int64_t i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    acc[i][j] = _mm512_setzero_ps();
            // Shifted back by start so that the loops can index weights with the absolute
            // position, as they do the values.
            const float *s = scores + i0 * scoreStride - start;
            // Full blocks get a loop with fixed counts of 4; the other branch does the same
            // arithmetic with variable counts for the remaining queries or slices.
            if (count == 4 && width == 4) {
                for (int64_t pos = start; pos < end; ++pos) {
                    const uint16_t *row = v + pos * headDim + 16 * j0;
                    __m512 val[4];
                    for (int j = 0; j < 4; ++j)
                        val[j] = _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + 16 * j)));
                    for (int64_t i = 0; i < 4; ++i) {
                        const __m512 w = _mm512_set1_ps(s[i * scoreStride + pos]);
                        for (int j = 0; j < 4; ++j)
                            acc[i][j] = _mm512_fmadd_ps(w, val[j], acc[i][j]);
                    }
                }
            } else {
                for (int64_t pos = start; pos < end; ++pos) {
                    const uint16_t *row = v + pos * headDim + 16 * j0;
                    __m512 val[4];
                    for (int j = 0; j < width; ++j)
                        val[j] = _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + 16 * j)));
                    for (int64_t i = 0; i < count; ++i) {
                        const __m512 w = _mm512_set1_ps(s[i * scoreStride + pos]);
                        for (int j = 0; j < width; ++j)
                            acc[i][j] = _mm512_fmadd_ps(w, val[j], acc[i][j]);
                    }
                }
            }
            for (int64_t i = 0; i < count; ++i)
                for (int j = 0; j < width; ++j)
                    _mm512_storeu_ps(part + (i0 + i) * partStride + 2 + 16 * (j0 + j), acc[i][j]);
        }
    }
}

#define SORVIN_ATTN256 __attribute__((target("avx2,fma,f16c")))

// Eight lanes: lane j the sum of a[j]'s lanes, each summed in the same order whatever the others.
SORVIN_ATTN256 inline __m256 sumEach8(const __m256 *a)
{
    // hadd adds neighbours within each 128-bit half, so after two rounds u0 and u1 hold, for each
    // input, one sum of its low half and one of its high half. The two permutes gather the low
    // sums and the high sums in input order, and the last add joins them.
    const __m256 t0 = _mm256_hadd_ps(a[0], a[1]), t1 = _mm256_hadd_ps(a[2], a[3]);
    const __m256 t2 = _mm256_hadd_ps(a[4], a[5]), t3 = _mm256_hadd_ps(a[6], a[7]);
    const __m256 u0 = _mm256_hadd_ps(t0, t1), u1 = _mm256_hadd_ps(t2, t3);
    return _mm256_add_ps(_mm256_permute2f128_ps(u0, u1, 0x20), _mm256_permute2f128_ps(u0, u1, 0x31));
}

// attendPiece512 on AVX2 with F16C: the same figures per query at part + i * (headDim + 2). Keys
// are widened eight positions at a time into a small buffer that every query then reads; each
// query's eight scores are reduced together. headDim is a multiple of 8, at most 256.
SORVIN_ATTN256 void attendPieceAvx2(const float *const *q, int64_t queries, const int64_t *seen, const uint16_t *k,
                                    const uint16_t *v, int64_t start, int64_t end, int headDim, float scaleFactor,
                                    float *scores, int64_t scoreStride, float *part)
{
    const int slices = headDim / 8;
    const int64_t partStride = headDim + 2;
    const int64_t rowBytes = int64_t(headDim) * 2;
    const __m256 scaleV = _mm256_set1_ps(scaleFactor);
    // Eight key rows, headDim floats apart, for at most 256 dimensions. As headDim is a multiple
    // of 8, each row starts on a 32-byte boundary, which the aligned loads and stores below
    // require.
    alignas(32) float keys[8 * 256];
    for (int64_t p0 = start; p0 < end; p0 += 8) {
        const int64_t count = std::min<int64_t>(8, end - p0);
        for (int64_t j = 0; j < 8; ++j) {
            float *dst = keys + j * headDim;
            // The last block of a piece may hold fewer than eight positions. Zero rows fill it up,
            // so the loop below can always run eight sums and does not read keys left from the
            // block before.
            if (j >= count) {
                std::fill(dst, dst + headDim, 0.0f);
                continue;
            }
            const uint16_t *src = k + (p0 + j) * headDim;
            const char *kp = reinterpret_cast<const char *>(src);
            for (int64_t line = 0; line < rowBytes; line += 64) {
                _mm_prefetch(kp + kKeyFarAhead * rowBytes + line, _MM_HINT_T1);
                _mm_prefetch(kp + kKeyNearAhead * rowBytes + line, _MM_HINT_T0);
            }
            for (int s = 0; s < slices; ++s)
                _mm256_store_ps(dst + 8 * s,
                                _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 8 * s))));
        }
        for (int64_t i = 0; i < queries; ++i) {
            // Only the block's first position is tested, so a query that sees 5 positions still
            // gets 8 scores from the first block. The fill with zeros further down clears the
            // surplus before the weights are used.
            if (p0 - start >= seen[i])
                continue;
            __m256 acc[8];
            for (int j = 0; j < 8; ++j)
                acc[j] = _mm256_setzero_ps();
            for (int s = 0; s < slices; ++s) {
                const __m256 qv = _mm256_loadu_ps(q[i] + 8 * s);
                for (int j = 0; j < 8; ++j)
                    acc[j] = _mm256_fmadd_ps(qv, _mm256_load_ps(keys + j * headDim + 8 * s), acc[j]);
            }
            // Up to 8 past the piece's positions: within the row of scores, cleared below.
            _mm256_storeu_ps(scores + i * scoreStride + (p0 - start), _mm256_mul_ps(sumEach8(acc), scaleV));
        }
    }
    const int64_t n = end - start;
    for (int64_t i = 0; i < queries; ++i) {
        float *s = scores + i * scoreStride;
        float *pq = part + i * partStride;
        const int64_t m = seen[i];
        std::fill(s + m, s + n, 0.0f);
        if (m == 0) {
            pq[0] = -std::numeric_limits<float>::infinity();
            pq[1] = 0.0f;
            continue;
        }
        // The maximum and the exponentials read only the m visible scores. The sum is relative to
        // pq[0], as in the AVX-512 version, so the same merge serves both.
        pq[0] = maxAvx2(s, m);
        pq[1] = expSumAvx2(s, m, pq[0]);
    }
    // Weighted values: up to 2 queries by 4 slices of 8 dimensions at a time, position by
    // position; each sum adds its positions in order.
    for (int j0 = 0; j0 < slices; j0 += 4) {
        const int width = std::min(4, slices - j0);
        for (int64_t i0 = 0; i0 < queries; i0 += 2) {
            const int64_t count = std::min<int64_t>(2, queries - i0);
            // Eight sums, four widened values and one weight take 13 of the 16 vector registers
            // AVX2 has; blocks as large as the AVX-512 ones would not fit.
            __m256 acc[2][4];
            for (auto &a : acc)
                for (auto &x : a)
                    x = _mm256_setzero_ps();
            const float *s = scores + i0 * scoreStride - start;
            for (int64_t pos = start; pos < end; ++pos) {
                const uint16_t *row = v + pos * headDim + 8 * j0;
                // The request covers whole rows, so the first group of slices makes it for the
                // later groups too.
                if (j0 == 0) {
                    const char *vp = reinterpret_cast<const char *>(v + pos * headDim);
                    for (int64_t line = 0; line < rowBytes; line += 64) {
                        _mm_prefetch(vp + kKeyFarAhead * rowBytes + line, _MM_HINT_T1);
                        _mm_prefetch(vp + kKeyNearAhead * rowBytes + line, _MM_HINT_T0);
                    }
                }
                __m256 val[4];
                for (int j = 0; j < width; ++j)
                    val[j] = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 8 * j)));
                for (int64_t i = 0; i < count; ++i) {
                    const __m256 w = _mm256_set1_ps(s[i * scoreStride + pos]);
                    for (int j = 0; j < width; ++j)
                        acc[i][j] = _mm256_fmadd_ps(w, val[j], acc[i][j]);
                }
            }
            for (int64_t i = 0; i < count; ++i)
                for (int j = 0; j < width; ++j)
                    _mm256_storeu_ps(part + (i0 + i) * partStride + 2 + 8 * (j0 + j), acc[i][j]);
        }
    }
}

bool wideFewQueries(int headDim)
{
    // The dimension limits come from attendPiece512: it reads whole slices of 16 and keeps at most
    // 16 of them. Other sizes fall to the AVX2 or the generic path.
    return activeKernelLevel() >= KernelLevel::Avx512Vnni && headDim % 16 == 0 && headDim <= 256;
}

bool avx2FewQueries(int headDim)
{
    // Whole slices of 8 and the fixed key buffer of attendPieceAvx2 set these limits.
    return useAvx2() && headDim % 8 == 0 && headDim <= 256;
}

// Few queries (decoding, a verify step): the work is split over key/value heads and pieces of
// the positions; each piece yields per query its running maximum, sum of weights and weighted
// values, and the pieces are merged by their log-sum-exp. Keys and values are widened once per
// position for all queries that see it.
void attentionFewQueries(const float *q, int64_t tokens, int64_t qStride, const uint16_t *k, const uint16_t *v,
                         int64_t kvLen, int64_t kvHeadStride, int heads, int kvHeads, int headDim, float scaleFactor,
                         int64_t causalOffset, float *out, int64_t outStride, ThreadPool &p)
{
    const int group = heads / std::max(kvHeads, 1);
    const int64_t queries = tokens * group;  // per kv head
    auto visible = [&](int64_t t) {
        return causalOffset >= 0 ? std::min<int64_t>(kvLen, causalOffset + t + 1) : kvLen;
    };
    // The last token sees the most positions, so its view bounds the work for the others;
    // positions beyond it are not read.
    const int64_t span = visible(tokens - 1);
    // Rounded up: a span of 600 makes three pieces of 256, 256 and 88 positions.
    const int64_t pieces = (span + kPositionsPerPiece - 1) / kPositionsPerPiece;
    // Per piece and query: maximum, sum, then headDim weighted values.
    const int64_t partStride = headDim + 2;
    thread_local std::vector<float> callerParts;
    // A lambda does not capture a thread-local variable: each worker that named callerParts would
    // get its own vector. The reference binds to the calling thread's vector, so the workers write
    // where the merge reads.
    std::vector<float> &parts = callerParts;
    parts.resize(std::size_t(kvHeads * pieces * queries * partStride));

    const bool wide = wideFewQueries(headDim);
    const bool avx2 = !wide && avx2FewQueries(headDim);
    p.parallelFor(kvHeads * pieces, [&](int64_t b, int64_t e) {
        thread_local std::vector<float> scores, row;
        thread_local std::vector<const float *> queryRows;
        thread_local std::vector<int64_t> seenCounts;
        // Score rows are kPositionsPerPiece long even for a short last piece. As 256 is a multiple
        // of 8, the whole blocks of eight that attendPieceAvx2 writes stay within a query's row.
        scores.resize(std::size_t(queries * kPositionsPerPiece));
        row.resize(std::size_t(headDim));
        queryRows.resize(std::size_t(queries));
        seenCounts.resize(std::size_t(queries));
        for (int64_t item = b; item < e; ++item) {
            // Items number the pieces head by head: with 3 pieces, item 7 is key/value head 2,
            // piece 1. Each item writes its own stretch of parts, so the threads do not meet
            // there.
            const int64_t kv = item / pieces, piece = item % pieces;
            const int64_t start = piece * kPositionsPerPiece;
            const int64_t end = std::min(span, start + kPositionsPerPiece);
            const uint16_t *kh = k + kv * kvHeadStride;
            const uint16_t *vh = v + kv * kvHeadStride;
            float *part = parts.data() + item * queries * partStride;
            // How many positions of this piece the query sees. A token that sees 300 of 600
            // positions gets 256, 44 and 0 for the three pieces.
            auto seen = [&](int64_t qi) { return std::clamp<int64_t>(visible(qi / group) - start, 0, end - start); };
            if (wide || avx2) {
                for (int64_t qi = 0; qi < queries; ++qi) {
                    // Query qi is token qi / group and member qi % group of this head's group:
                    // with a group of 4, qi = 9 is the second member for token 2.
                    queryRows[std::size_t(qi)] = q + (qi / group) * qStride + (kv * group + qi % group) * headDim;
                    seenCounts[std::size_t(qi)] = seen(qi);
                }
                (wide ? attendPiece512 : attendPieceAvx2)(queryRows.data(), queries, seenCounts.data(), kh, vh, start,
                                                          end, headDim, scaleFactor, scores.data(), kPositionsPerPiece,
                                                          part);
                continue;
            }
            // The generic path follows the same three steps, scores, weights and weighted values,
            // and fills the same layout of part. It widens one row at a time and works for any
            // headDim.
            for (int64_t pos = start; pos < end; ++pos) {
                f16ToF32(kh + pos * headDim, row.data(), std::size_t(headDim));
                for (int64_t qi = 0; qi < queries; ++qi) {
                    if (pos - start >= seen(qi))
                        continue;
                    const float *qv = q + (qi / group) * qStride + (kv * group + qi % group) * headDim;
                    scores[std::size_t(qi * kPositionsPerPiece + pos - start)] =
                        dot(qv, row.data(), headDim) * scaleFactor;
                }
            }
            for (int64_t qi = 0; qi < queries; ++qi) {
                float *pq = part + qi * partStride;
                const int64_t n = seen(qi);
                // parts is reused between calls and axpy adds to it, so old values must go before
                // the weighted sum starts.
                std::fill(pq, pq + partStride, 0.0f);
                pq[0] = -std::numeric_limits<float>::infinity();
                if (n == 0)
                    continue;
                float *s = scores.data() + qi * kPositionsPerPiece;
                pq[0] = *std::max_element(s, s + n);
                pq[1] = expSum(s, n, pq[0]);
            }
            for (int64_t pos = start; pos < end; ++pos) {
                f16ToF32(vh + pos * headDim, row.data(), std::size_t(headDim));
                for (int64_t qi = 0; qi < queries; ++qi) {
                    if (pos - start < seen(qi))
                        axpy(part + qi * partStride + 2, scores[std::size_t(qi * kPositionsPerPiece + pos - start)],
                             row.data(), headDim);
                }
            }
        }
    });

    // The merge, piece by piece in order.
    for (int64_t kv = 0; kv < kvHeads; ++kv) {
        // Runs on the calling thread once the pieces are done. Adding them in a fixed order keeps
        // the rounding independent of which thread finished first.
        for (int64_t qi = 0; qi < queries; ++qi) {
            float *o = out + (qi / group) * outStride + (kv * group + qi % group) * headDim;
            float max = -std::numeric_limits<float>::infinity();
            for (int64_t piece = 0; piece < pieces; ++piece)
                max = std::max(max, parts[std::size_t(((kv * pieces + piece) * queries + qi) * partStride)]);
            std::fill(o, o + headDim, 0.0f);
            if (max == -std::numeric_limits<float>::infinity())
                continue;
            float sum = 0.0f;
            for (int64_t piece = 0; piece < pieces; ++piece) {
                const float *pq = parts.data() + ((kv * pieces + piece) * queries + qi) * partStride;
                // Besides pieces the query does not see, this skips pieces whose scores were all
                // -infinity; their sums were formed relative to -infinity and mean nothing.
                if (pq[0] == -std::numeric_limits<float>::infinity())
                    continue;
                // Moves a piece from its own maximum to the common one. With piece maxima 2 and 5
                // the factors are exp(-3), about 0.05, and 1, so a first piece with sum 1.5 adds
                // about 0.075 to the total.
                const float w = std::exp(pq[0] - max);
                sum += pq[1] * w;
                axpy(o, w, pq + 2, headDim);
            }
            // The piece holding the overall maximum has a factor of 1 and a sum of at least 1, so
            // the divisor is not near zero. The output becomes what one softmax over all visible
            // positions would give, up to rounding.
            scale(o, 1.0f / sum, headDim);
        }
    }
}

}  // namespace

void attentionF16(const float *q, int64_t tokens, int64_t qStride, const uint16_t *k, const uint16_t *v,
                  int64_t kvLen, int64_t kvHeadStride, int heads, int kvHeads, int headDim, float scaleFactor,
                  int64_t causalOffset, float *out, int64_t outStride, ThreadPool *pool)
{
    // Returns without touching out, also when kvLen is 0; attention instead writes zeros in that
    // case.
    if (tokens <= 0 || heads <= 0 || kvLen <= 0)
        return;
    const int group = heads / std::max(kvHeads, 1);
    ThreadPool &p = pool ? *pool : ThreadPool::shared();
    if (tokens < kFewQueries) {
        attentionFewQueries(q, tokens, qStride, k, v, kvLen, kvHeadStride, heads, kvHeads, headDim, scaleFactor,
                            causalOffset, out, outStride, p);
        return;
    }
    // A prompt step: widen each head's keys and values, then the float path.
    p.parallelFor(kvHeads, [&](int64_t b, int64_t e) {
        thread_local std::vector<float> keys, values;
        // The buffers only grow and are resized together, so one check covers both. Each thread
        // then holds two float copies of kvLen * headDim values, of the size of the largest head
        // it has widened.
        if (keys.size() < std::size_t(kvLen * headDim)) {
            keys.resize(std::size_t(kvLen * headDim));
            values.resize(std::size_t(kvLen * headDim));
        }
        // The widened buffers hold one key/value head, so attention is called with a head stride
        // of 0 and a kvHeads of 1, while q and out are moved on to this head's group. Those query
        // heads all map to head 0 there.
        for (int64_t kv = b; kv < e; ++kv) {
            f16ToF32(k + kv * kvHeadStride, keys.data(), std::size_t(kvLen * headDim));
            f16ToF32(v + kv * kvHeadStride, values.data(), std::size_t(kvLen * headDim));
            // The group's query heads against this one key/value head.
            attention(q + kv * group * headDim, tokens, qStride, keys.data(), values.data(), kvLen, 0, group, 1,
                      headDim, scaleFactor, causalOffset, out + kv * group * headDim, outStride, &p);
        }
    });
}

const char *attentionF16KernelName(int64_t tokens, int headDim)
{
    // Repeats the choices of attentionF16 and attentionFewQueries in the same order, AVX-512
    // before AVX2. A change to either must be made here too, or the name would not match the code
    // that ran.
    if (tokens >= kFewQueries)
        return "widened to f32";
    if (wideFewQueries(headDim))
        return "avx512 f16 pieces";
    return avx2FewQueries(headDim) ? "avx2 f16c pieces" : "generic f16 pieces";
}

}  // namespace sorvin::inference
