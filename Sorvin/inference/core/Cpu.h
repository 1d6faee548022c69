#pragma once

namespace sorvin::inference {

// Instruction-set levels of the kernels, lowest first. Each level implies the ones before it.
enum class KernelLevel {
    Scalar = 0,
    Avx2 = 1,        // AVX2 + FMA + F16C
    AvxVnni = 2,     // Avx2 + 256-bit int8 dot products (AVX-VNNI or AVX512-VNNI/VL)
    Avx512Vnni = 3,  // AVX-512 F/BW/VL + VNNI: 512-bit int8 dot products
};

inline constexpr KernelLevel kHighestKernelLevel = KernelLevel::Avx512Vnni;

const char *kernelLevelName(KernelLevel level);

// What this CPU supports (checked once).
KernelLevel detectedKernelLevel();

// The level the kernels use: the detected one, unless capped (tests and benches compare paths).
KernelLevel activeKernelLevel();
// Caps the level; a cap above the detected level has no effect. Not for use while kernels run.
void setKernelLevelCap(KernelLevel cap);

// Advanced Matrix Extensions (bf16 tiles) for the matrix-matrix path: the CPU has them, the
// kernel lets this process use them, and they are not switched off. Independent of the level cap
// except that a cap below Avx512Vnni turns them off too.
bool amxAvailable();
// The same with the int8 tile products as well (the 4-bit matrix-matrix path).
bool amxInt8Available();
void setAmxEnabled(bool enabled);

}  // namespace sorvin::inference
