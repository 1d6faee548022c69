/*
 * Finds out which instruction sets the processor offers and tells the kernels which level to use.
 * Detection runs once, on first use, and its result is kept; the cap and the AMX switch are
 * atomics read on every query, so they can change at run time. The level in force is the lower of
 * the detected one and the cap, and AMX also depends on it.
 */
#include "inference/core/Cpu.h"

#include <atomic>

#include <cpuid.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sorvin::inference {

namespace {

// AVX-VNNI is CPUID leaf 7, sub-leaf 1, EAX bit 4, read directly: clang 14 has no name for it
// in __builtin_cpu_supports.
bool hasAvxVnni()
{
    unsigned a, b, c, d;
    // If the CPU lacks this leaf the call returns 0 and the registers stay unset; the && keeps
    // them from being read.
    return __get_cpuid_count(7, 1, &a, &b, &c, &d) && (a & (1u << 4));
}

// Tests from the highest level down. A CPU with AVX-512 but without its VNNI extension is not
// given an AVX-512 level; it ends as AvxVnni or Avx2.
KernelLevel detect()
{
    __builtin_cpu_init();
    if (!(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")))
        return KernelLevel::Scalar;
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
                        && __builtin_cpu_supports("avx512vl");
    const bool vnni512 = avx512 && __builtin_cpu_supports("avx512vnni");
    if (vnni512)
        return KernelLevel::Avx512Vnni;
    if (hasAvxVnni())
        return KernelLevel::AvxVnni;
    return KernelLevel::Avx2;
}

bool hasAmxInt8()
{
    unsigned a, b, c, d;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (d & (1u << 25));
}

std::atomic<int> g_cap{int(KernelLevel::Avx512Vnni)};
std::atomic<bool> g_amxEnabled{true};

// AMX tiles need the CPU (AMX-TILE, AMX-BF16), AVX512-BF16 for the conversions, and the
// kernel's permission for this process to use the large tile state.
bool detectAmx()
{
    unsigned a, b, c, d;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    const bool tile = d & (1u << 24), bf16 = d & (1u << 22);
    if (!__get_cpuid_count(7, 1, &a, &b, &c, &d))
        return false;
    const bool avx512bf16 = a & (1u << 5);
    if (!tile || !bf16 || !avx512bf16 || !__builtin_cpu_supports("avx512f"))
        return false;
    constexpr long kArchReqXcompPerm = 0x1023;
    constexpr long kXfeatureXtiledata = 18;
    // Asked last, so the kernel is troubled only when the CPU qualifies. A Linux kernel that does
    // not know the request returns an error, which counts as no AMX.
    return syscall(SYS_arch_prctl, kArchReqXcompPerm, kXfeatureXtiledata) == 0;
}

}  // namespace

const char *kernelLevelName(KernelLevel level)
{
    switch (level) {
    case KernelLevel::Scalar: return "scalar";
    case KernelLevel::Avx2: return "avx2";
    case KernelLevel::AvxVnni: return "avx-vnni";
    case KernelLevel::Avx512Vnni: return "avx512-vnni";
    }
    return "?";
}

KernelLevel detectedKernelLevel()
{
    static const KernelLevel level = detect();
    return level;
}

KernelLevel activeKernelLevel()
{
    const int cap = g_cap.load(std::memory_order_relaxed);
    const int detected = int(detectedKernelLevel());
    // Relies on the enum values rising with capability. A cap of Avx2 on an Avx512Vnni machine
    // gives Avx2; a cap above the detected level changes nothing.
    return KernelLevel(cap < detected ? cap : detected);
}

void setKernelLevelCap(KernelLevel cap)
{
    g_cap.store(int(cap), std::memory_order_relaxed);
}

bool amxAvailable()
{
    static const bool detected = detectAmx();
    // A cap below Avx512Vnni therefore switches AMX off too, even while it is enabled.
    return detected && g_amxEnabled.load(std::memory_order_relaxed) && activeKernelLevel() >= KernelLevel::Avx512Vnni;
}

bool amxInt8Available()
{
    // detectAmx() tests tiles and BF16 but not the int8 instructions, which have their own CPUID
    // bit.
    static const bool int8 = hasAmxInt8();
    return int8 && amxAvailable();
}

void setAmxEnabled(bool enabled)
{
    g_amxEnabled.store(enabled, std::memory_order_relaxed);
}

}  // namespace sorvin::inference
