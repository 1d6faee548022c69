#pragma once

// Int8 dot products on AVX2 (no VNNI): `maddubs` multiplies unsigned by signed bytes and adds
// neighbouring pairs into 16 bits (saturating), `madd` against ones adds those pairs into 32 bits.
// Each 32-bit lane of a result is the sum of the four products of its four bytes, as one VNNI
// `dpbusd` step would give it. Internal to the runtime's kernels.

#include <immintrin.h>

#include <cstdint>

namespace sorvin::inference::simd {

#define SORVIN_AVX2_INT8 __attribute__((target("avx2,fma")))

// Four neighbouring u8 x s8 products per 32-bit lane. Exact while every pair of products stays
// within 16 bits: u * |s| * 2 < 32768 (4-bit codes against int8 always do; full u8 against int8
// does not, see dotS8S8).
SORVIN_AVX2_INT8 inline __m256i dotU8S8(__m256i u, __m256i s)
{
    return _mm256_madd_epi16(_mm256_maddubs_epi16(u, s), _mm256_set1_epi16(1));
}

// Two u8 x s8 products added in 16 bits, not yet widened: sixteen lanes of four products each
// (two of u0 x s0, two of u1 x s1). Exact while they stay within 16 bits (4-bit codes against
// int8: 4 * 15 * 127).
SORVIN_AVX2_INT8 inline __m256i dotU8S8Pairs(__m256i u0, __m256i s0, __m256i u1, __m256i s1)
{
    return _mm256_add_epi16(_mm256_maddubs_epi16(u0, s0), _mm256_maddubs_epi16(u1, s1));
}

// The same widened: eight 32-bit lanes, each the sum of four products of u0 x s0 and four of
// u1 x s1.
SORVIN_AVX2_INT8 inline __m256i dotU8S8Twice(__m256i u0, __m256i s0, __m256i u1, __m256i s1)
{
    return _mm256_madd_epi16(dotU8S8Pairs(u0, s0, u1, s1), _mm256_set1_epi16(1));
}

// Four neighbouring s8 x s8 products per 32-bit lane, for codes in [-127, 127] on both sides:
// the sign of a moves onto b (|a| * sign(a) b), so a pair of products is at most 2 * 127 * 127
// and never saturates.
SORVIN_AVX2_INT8 inline __m256i dotS8S8(__m256i a, __m256i b)
{
    return dotU8S8(_mm256_sign_epi8(a, a), _mm256_sign_epi8(b, a));
}

// One group of 64 4-bit codes of a row (32 bytes: the even-indexed inputs' codes in the low
// nibbles, the odd-indexed in the high) times its scale, against T tokens of int8 activations in
// blocks of 8: token t's even-indexed codes at q + 128 t, its odd-indexed 64 further, its eight
// block scales at d + 16 t. Into acc[t]: per block its int32 sum times (scale x block scale). Every
// kernel that takes this step gets the same floats for a token, whatever else shares its pass.
template <int T>
SORVIN_AVX2_INT8 inline void groupTimesTokens(const uint8_t *codes, float scale, const int8_t *q, const float *d,
                                              __m256 (&acc)[T])
{
    const __m256i low = _mm256_set1_epi8(0x0f);
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(codes));
    const __m256i lo = _mm256_and_si256(w, low);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(w, 4), low);
    const __m256 s = _mm256_set1_ps(scale);
    _Pragma("GCC unroll 8") for (int t = 0; t < T; ++t) {
        const int8_t *qt = q + t * 128;
        const __m256i isum = dotU8S8Twice(lo, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(qt)), hi,
                                          _mm256_loadu_si256(reinterpret_cast<const __m256i *>(qt + 64)));
        acc[t] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(isum), _mm256_mul_ps(s, _mm256_loadu_ps(d + t * 16)), acc[t]);
    }
}

#undef SORVIN_AVX2_INT8

}  // namespace sorvin::inference::simd
