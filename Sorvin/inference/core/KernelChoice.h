#pragma once

// The one choice over a family's table of kernels (`QuantKernel`, `Int8Kernel`): each row declares
// where it is taken, and the choice reads nothing else.

#include "inference/core/Cpu.h"

#include <cstdint>
#include <limits>
#include <span>

namespace sorvin::inference {

// A row's passes have no upper bound.
inline constexpr int64_t kAnyTokens = std::numeric_limits<int64_t>::max();

// What the CPU lets a family of kernels use: an instruction-set level, and whether the family's
// AMX tiles may run.
struct KernelOffer {
    KernelLevel level;
    bool amxTiles;
};

// The row of `table` a pass of `tokens` takes under `offer`: the last whose levels [level,
// topLevel] hold the offered level, whose tiles are offered where it needs them, whose passes
// [minTokens, maxTokens] hold `tokens`, and that `fits` the product. A table lists its rows in
// order of preference, its first one running anywhere on anything, so that row is also what a
// pass no row takes (no tokens) gets.
template <class Kernel, class Fits>
const Kernel &chooseKernel(std::span<const Kernel> table, KernelOffer offer, int64_t tokens, Fits fits)
{
    for (auto k = table.rbegin(); k != table.rend(); ++k) {
        const bool level = offer.level >= k->level && offer.level <= k->topLevel;
        const bool tiles = !k->amxTiles || offer.amxTiles;
        if (level && tiles && tokens >= k->minTokens && tokens <= k->maxTokens && fits(*k))
            return *k;
    }
    return table.front();
}

}  // namespace sorvin::inference
