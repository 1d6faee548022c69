// A safetensors file from the hub: its header, its tensor table and the views into its data.

#include "FuzzSupport.h"

#include "inference/core/Safetensors.h"

using namespace sorvin::inference;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = sorvin::fuzz::writeInput("model.safetensors", data, size);
    auto set = WeightSet::openFiles({path});
    if (!set)
        return 0;
    for (const std::string &name : set.value().names()) {
        const TensorView *view = set.value().find(name);
        if (!view)
            sorvin::fuzz::fault("a listed tensor cannot be found");
        uint64_t elements = 1;
        for (int64_t d : view->shape) {
            if (d < 0 || __builtin_mul_overflow(elements, uint64_t(d), &elements))
                sorvin::fuzz::fault("a tensor's element count overflows");
        }
        uint64_t bytes = 0;
        if (__builtin_mul_overflow(elements, uint64_t(dtypeSize(view->dtype)), &bytes) || bytes != view->bytes)
            sorvin::fuzz::fault("a tensor's byte size does not match its shape");
        if (view->bytes > size)
            sorvin::fuzz::fault("a tensor is larger than the file");
        // Touch every byte, so a view past the mapping faults here.
        const auto *p = static_cast<const unsigned char *>(view->data);
        unsigned sum = 0;
        for (size_t i = 0; i < view->bytes; ++i)
            sum += p[i];
        (void)sum;
        (void)set.value().loadFloat(name);
    }
    return 0;
}
