#pragma once

// Internal to the AMX kernels: one tile configuration for all of them (all eight tiles 16 rows
// of 64 bytes), loaded once per thread.

#include <immintrin.h>

#include <cstdint>

namespace sorvin::inference::detail {

struct alignas(64) TileConfig {
    uint8_t palette = 1;
    uint8_t startRow = 0;
    uint8_t reserved[14] = {};
    uint16_t colsb[16] = {};
    uint8_t rows[16] = {};
};

__attribute__((target("amx-tile"))) inline void configureTiles()
{
    thread_local bool configured = false;
    if (configured)
        return;
    TileConfig cfg;
    for (int t = 0; t < 8; ++t) {
        cfg.colsb[t] = 64;
        cfg.rows[t] = 16;
    }
    // GCC does not see the configuration instruction read the structure and drops the stores
    // above unless told that memory is used here.
    asm volatile("" : : "r"(&cfg) : "memory");
    _tile_loadconfig(&cfg);
    configured = true;
}

}  // namespace sorvin::inference::detail
