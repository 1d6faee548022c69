#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sorvin::inference {

// Loads of tensor data: a safetensors file promises no alignment of its data, so a value is read
// byte-wise (one move on x86) rather than through a typed pointer.
template <class T>
inline T loadUnaligned(const T *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// bfloat16 is the top half of an IEEE float: widening is a shift.
inline float bf16ToF32(uint16_t h)
{
    uint32_t bits = uint32_t(h) << 16;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Round to nearest even; NaN stays NaN.
inline uint16_t f32ToBf16(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    if ((bits & 0x7fffffffu) > 0x7f800000u)
        return uint16_t((bits >> 16) | 0x40u);
    bits += 0x7fffu + ((bits >> 16) & 1u);
    return uint16_t(bits >> 16);
}

float f16ToF32(uint16_t h);
uint16_t f32ToF16(float f);

// Bulk conversions (vectorised where the CPU allows).
void f16ToF32(const uint16_t *in, float *out, std::size_t n);
void bf16ToF32(const uint16_t *in, float *out, std::size_t n);
void f32ToF16(const float *in, uint16_t *out, std::size_t n);

}  // namespace sorvin::inference
