/*
 * Converts between 16-bit and 32-bit floats by rearranging their bits. The bulk functions ask the
 * active kernel level and take eight values at a time when it allows AVX2; otherwise, and for the
 * last n % 8 values, they call the one-value conversions.
 */
#include "inference/core/Half.h"

#include "inference/core/Cpu.h"

#include <cmath>
#include <immintrin.h>

namespace sorvin::inference {

float f16ToF32(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000u) << 16;
    uint32_t exp = (h >> 10) & 0x1fu;
    uint32_t mant = h & 0x3ffu;
    uint32_t bits;
    if (exp == 0x1f) {
        bits = sign | 0x7f800000u | (mant << 13);
    } else if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {
            // Subnormal: normalise the mantissa.
            int e = -1;
            // Shifts until the implicit one reaches bit 10. For mant = 0x200 one shift is enough,
            // e ends at 0 and the exponent field is 112, which gives 2^-15.
            do {
                ++e;
                mant <<= 1;
            } while ((mant & 0x400u) == 0);
            bits = sign | (uint32_t(127 - 15 - e) << 23) | ((mant & 0x3ffu) << 13);
        }
    } else {
        bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

uint16_t f32ToF16(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    const uint16_t sign = uint16_t((bits >> 16) & 0x8000u);
    const uint32_t absBits = bits & 0x7fffffffu;
    if (absBits > 0x7f800000u)
        return uint16_t(sign | 0x7e00u);
    // The bound is 65520, halfway between 65504 and 65536; the tie goes to infinity, and infinite
    // input lands here too.
    if (absBits >= 0x477ff000u)  // rounds to beyond the largest half
        return uint16_t(sign | 0x7c00u);
    if (absBits < 0x38800000u) {  // subnormal half or zero
        if (absBits < 0x33000000u)
            return sign;
        // Half subnormals are multiples of 2^-24; the float product is exact before rounding.
        float a;
        std::memcpy(&a, &absBits, sizeof a);
        // Rounding up to 1024 is fine: 0x400 is the encoding of the smallest normal half.
        const uint32_t half = uint32_t(std::nearbyint(a * 16777216.0f));
        return uint16_t(sign | half);
    }
    uint32_t v = absBits - (112u << 23);
    // Rounds to nearest even: an exact tie carries only when the lowest kept bit is odd. 1 + 2^-11
    // falls back to 0x3c00, while 1 + 3 * 2^-11 goes up to 0x3c02. A carry out of the mantissa
    // correctly raises the exponent.
    v += 0xfffu + ((v >> 13) & 1u);
    return uint16_t(sign | (v >> 13));
}

namespace {

// Compiled for AVX2 and F16C whatever the build targets, so it may be called only after the level
// check.
__attribute__((target("avx2,f16c"))) void f16ToF32Avx(const uint16_t *in, float *out, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i))));
    for (; i < n; ++i)
        out[i] = f16ToF32(loadUnaligned(in + i));
}

__attribute__((target("avx2,f16c"))) void f32ToF16Avx(const float *in, uint16_t *out, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
    for (; i < n; ++i)
        out[i] = f32ToF16(in[i]);
}

__attribute__((target("avx2"))) void bf16ToF32Avx(const uint16_t *in, float *out, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i wide = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i)));
        _mm256_storeu_ps(out + i, _mm256_castsi256_ps(_mm256_slli_epi32(wide, 16)));
    }
    for (; i < n; ++i)
        out[i] = bf16ToF32(loadUnaligned(in + i));
}

}  // namespace

void f16ToF32(const uint16_t *in, float *out, std::size_t n)
{
    if (activeKernelLevel() >= KernelLevel::Avx2)
        return f16ToF32Avx(in, out, n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = f16ToF32(loadUnaligned(in + i));
}

void bf16ToF32(const uint16_t *in, float *out, std::size_t n)
{
    if (activeKernelLevel() >= KernelLevel::Avx2)
        return bf16ToF32Avx(in, out, n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = bf16ToF32(loadUnaligned(in + i));
}

// Unlike the widening loops, the scalar path reads and writes through typed pointers, so both
// arrays need their natural alignment.
void f32ToF16(const float *in, uint16_t *out, std::size_t n)
{
    if (activeKernelLevel() >= KernelLevel::Avx2)
        return f32ToF16Avx(in, out, n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = f32ToF16(in[i]);
}

}  // namespace sorvin::inference
