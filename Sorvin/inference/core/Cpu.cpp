#include "inference/core/Cpu.h"

#include <atomic>

namespace sorvin::inference {

namespace {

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
    if (__builtin_cpu_supports("avxvnni"))
        return KernelLevel::AvxVnni;
    return KernelLevel::Avx2;
}

std::atomic<int> g_cap{int(KernelLevel::Avx512Vnni)};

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
    return KernelLevel(cap < detected ? cap : detected);
}

void setKernelLevelCap(KernelLevel cap)
{
    g_cap.store(int(cap), std::memory_order_relaxed);
}

}  // namespace sorvin::inference
