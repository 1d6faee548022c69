#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorvin::inference {

enum class DType { F32, F16, BF16, U32, I32, I64, U8, I8, Bool };

// Size in bytes of one element.
std::size_t dtypeSize(DType type);
// The safetensors spelling ("F32", "BF16", ...).
std::string_view dtypeName(DType type);

// A read-only view of one tensor's bytes (usually inside a memory-mapped file).
struct TensorView {
    std::string name;
    DType dtype = DType::F32;
    std::vector<int64_t> shape;
    const void *data = nullptr;
    std::size_t bytes = 0;

    int64_t numel() const
    {
        int64_t n = 1;
        for (int64_t d : shape)
            n *= d;
        return n;
    }
    int rank() const { return int(shape.size()); }
    int64_t dim(int i) const { return shape[std::size_t(i < 0 ? i + rank() : i)]; }

    template <class T>
    const T *as() const
    {
        return static_cast<const T *>(data);
    }
};

}  // namespace sorvin::inference
