#pragma once

// The CPU a bench ran on and the kernel level it used, for the first line of its figures, and how
// busy the machine was beside each figure.

#include "inference/core/Cpu.h"

#include <fstream>
#include <string>

namespace sorvin::bench {

inline std::string cpuName()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown CPU";
}

// "AMD EPYC, kernels avx2, no AMX"
inline std::string machineLine()
{
    using namespace sorvin::inference;
    return cpuName() + ", kernels " + kernelLevelName(activeKernelLevel()) + (amxAvailable() ? ", AMX" : ", no AMX");
}

// The one-minute load average ("3.42"): other programs share the cores and the memory bandwidth.
inline std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

}  // namespace sorvin::bench
