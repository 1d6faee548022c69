#pragma once

// The kernel families the product tests walk through: a level cap, and whether AMX tiles may take
// the matrix-matrix products. Shared by the tests of the 4-bit and the int8 products.

#include "inference/core/Cpu.h"
#include "inference/core/Sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace sorvin::inference::test {

struct KernelPath {
    KernelLevel level;
    bool amx;
};

struct ProductShape {
    int64_t rows, cols, tokens;
};

inline std::vector<float> randomVector(Random &r, std::size_t n, float scale)
{
    std::vector<float> v(n);
    for (auto &x : v)
        x = float((r.uniform() * 2.0 - 1.0) * scale);
    return v;
}

// Root-mean-square error over the reference's norm.
inline double relativeError(const std::vector<float> &got, const std::vector<float> &want)
{
    double norm = 0, err = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        norm += double(want[i]) * want[i];
        err += double(got[i] - want[i]) * (got[i] - want[i]);
    }
    return std::sqrt(err / norm);
}

// Every path a CPU may offer, lowest first: so a CPU with AVX-512 and AMX runs the lower ones too.
inline const KernelPath kEveryKernelPath[] = {{KernelLevel::Scalar, false},     {KernelLevel::Avx2, false},
                                              {KernelLevel::AvxVnni, false},    {KernelLevel::Avx512Vnni, false},
                                              {KernelLevel::Avx512Vnni, true}};

// Caps the kernels to the path; false (with the reason) when this CPU cannot run it.
inline bool useKernelPath(const KernelPath &path, std::string &skipReason)
{
    if (path.level > detectedKernelLevel()) {
        skipReason = std::string("CPU lacks ") + kernelLevelName(path.level);
        return false;
    }
    setKernelLevelCap(path.level);
    setAmxEnabled(path.amx);
    if (path.amx && !amxAvailable()) {
        skipReason = "CPU or kernel lacks AMX";
        return false;
    }
    return true;
}

inline void liftKernelCap()
{
    setKernelLevelCap(KernelLevel::Avx512Vnni);
    setAmxEnabled(true);
}

// "avx512_vnni_amx"
inline std::string kernelPathLabel(const KernelPath &path)
{
    std::string name = kernelLevelName(path.level);
    for (auto &c : name)
        if (c == '-')
            c = '_';
    return name + (path.amx ? "_amx" : "");
}

// A test over (path, shape) that caps the kernels to its path, or skips where the CPU lacks it,
// and lifts the cap afterwards.
class KernelPathTest : public ::testing::TestWithParam<std::tuple<KernelPath, ProductShape>> {
protected:
    // False (the test is skipped) when this CPU cannot run the path.
    bool usePath(const KernelPath &path) { return useKernelPath(path, skipReason); }
    void TearDown() override { liftKernelCap(); }
    std::string skipReason;
};

// "avx512_vnni_amx_96x320_37tok"
inline std::string kernelPathName(const ::testing::TestParamInfo<std::tuple<KernelPath, ProductShape>> &info)
{
    const ProductShape shape = std::get<1>(info.param);
    return kernelPathLabel(std::get<0>(info.param)) + "_" + std::to_string(shape.rows) + "x"
           + std::to_string(shape.cols) + "_" + std::to_string(shape.tokens) + "tok";
}

}  // namespace sorvin::inference::test
