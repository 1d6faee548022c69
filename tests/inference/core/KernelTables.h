#pragma once

// What the kernel tests share: the product tests of both kernel families walk each family's table
// of kernels over a list of shapes, every kernel against its reference; the attention tests walk
// the level caps.

#include "inference/core/Cpu.h"
#include "inference/core/KernelChoice.h"
#include "inference/core/Sampler.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace sorvin::inference::test {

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

// Why this CPU cannot run a kernel of the level (with AMX tiles if it needs them), or nothing:
// the reasons CI allows a skip for.
inline std::optional<std::string> missingFor(KernelLevel level, bool amx)
{
    if (level > detectedKernelLevel())
        return std::string("CPU lacks ") + kernelLevelName(level);
    if (amx && !amxAvailable())
        return std::string("CPU or kernel lacks AMX");
    return std::nullopt;
}

// Code that picks its kernels by the active level (attention, a whole model) is walked through
// level caps instead: a cap, and whether AMX tiles may take the matrix-matrix products.
struct KernelPath {
    KernelLevel level;
    bool amx;
};

// Every path a CPU may offer, lowest first: so a CPU with AVX-512 and AMX runs the lower ones too.
inline const KernelPath kEveryKernelPath[] = {{KernelLevel::Scalar, false},     {KernelLevel::Avx2, false},
                                              {KernelLevel::AvxVnni, false},    {KernelLevel::Avx512Vnni, false},
                                              {KernelLevel::Avx512Vnni, true}};

// Caps the kernels to the path; false (with the reason) when this CPU cannot run it.
inline bool useKernelPath(const KernelPath &path, std::string &skipReason)
{
    if (auto missing = missingFor(path.level, path.amx)) {
        skipReason = *missing;
        return false;
    }
    setKernelLevelCap(path.level);
    setAmxEnabled(path.amx);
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

// A test over (kernel of a family's table, shape). Kernels are taken straight from the table, so
// no level cap is set; a test that sets one lifts it again.
template <class Kernel>
class KernelTableTest : public ::testing::TestWithParam<std::tuple<const Kernel *, ProductShape>> {
protected:
    const Kernel &kernel() const { return *std::get<0>(this->GetParam()); }
    ProductShape shape() const { return std::get<1>(this->GetParam()); }
    // False (the test is skipped) when this CPU cannot run the kernel.
    bool kernelRunsHere()
    {
        if (kernel().runsHere())
            return true;
        skipReason = missingFor(kernel().level, kernel().amxTiles).value_or("the kernel is switched off");
        return false;
    }
    void TearDown() override { liftKernelCap(); }
    std::string skipReason;
};

// Every kernel of the table with every shape it is chosen for (its passes' limits).
template <class Kernel>
std::vector<std::tuple<const Kernel *, ProductShape>> kernelShapes(std::span<const Kernel> kernels,
                                                                   const std::vector<ProductShape> &shapes)
{
    std::vector<std::tuple<const Kernel *, ProductShape>> out;
    for (const Kernel &k : kernels)
        for (const ProductShape &s : shapes)
            if (k.takes(s.tokens))
                out.emplace_back(&k, s);
    return out;
}

// Each row of a table is what the choice takes at the row's lowest level and its shortest and
// longest pass, and is left past each of its limits: so no row is hidden behind another and none is
// taken where it says it is not. `choose(row, tokens, offer)` asks the family's choice for a product
// of the kind the row is for (exact, narrow activations).
template <class Kernel, class Choose>
void expectEachRowTakenWithinItsLimits(std::span<const Kernel> table, Choose choose)
{
    for (const Kernel &k : table) {
        const KernelOffer own{k.level, k.amxTiles};
        EXPECT_EQ(&choose(k, k.minTokens, own), &k) << k.name << ": its lowest level and shortest pass";
        if (k.minTokens > 1) {
            EXPECT_NE(&choose(k, k.minTokens - 1, own), &k) << k.name << ": a pass shorter than its shortest";
        }
        if (k.maxTokens != kAnyTokens) {
            EXPECT_EQ(&choose(k, k.maxTokens, own), &k) << k.name << ": its longest pass";
            EXPECT_NE(&choose(k, k.maxTokens + 1, own), &k) << k.name << ": a pass longer than its longest";
        }
        if (k.topLevel < kHighestKernelLevel) {
            const KernelOffer above{KernelLevel(int(k.topLevel) + 1), k.amxTiles};
            EXPECT_NE(&choose(k, k.minTokens, above), &k) << k.name << ": a level above its highest";
        }
        if (k.amxTiles) {
            EXPECT_NE(&choose(k, k.minTokens, KernelOffer{k.level, false}), &k) << k.name << ": no tiles offered";
        }
    }
}

// "avx2_int8_maddubs_96x320_37tok"
template <class Kernel>
std::string kernelShapeName(const ::testing::TestParamInfo<std::tuple<const Kernel *, ProductShape>> &info)
{
    std::string name;
    for (const char *c = std::get<0>(info.param)->name; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    if (name.back() != '_')
        name += '_';
    const ProductShape shape = std::get<1>(info.param);
    return name + std::to_string(shape.rows) + "x" + std::to_string(shape.cols) + "_" + std::to_string(shape.tokens)
           + "tok";
}

}  // namespace sorvin::inference::test
