#include "inference/core/Tensor.h"

namespace sorvin::inference {

std::size_t dtypeSize(DType type)
{
    switch (type) {
    case DType::F32: case DType::U32: case DType::I32: return 4;
    case DType::F16: case DType::BF16: return 2;
    case DType::I64: return 8;
    case DType::U8: case DType::I8: case DType::Bool: return 1;
    }
    return 1;
}

std::string_view dtypeName(DType type)
{
    switch (type) {
    case DType::F32: return "F32";
    case DType::F16: return "F16";
    case DType::BF16: return "BF16";
    case DType::U32: return "U32";
    case DType::I32: return "I32";
    case DType::I64: return "I64";
    case DType::U8: return "U8";
    case DType::I8: return "I8";
    case DType::Bool: return "BOOL";
    }
    return "?";
}

}  // namespace sorvin::inference
