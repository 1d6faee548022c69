// A Qwen3 config.json from the hub.

#include "inference/lm/Qwen3Config.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)sorvin::inference::lm::Qwen3Config::fromJson(std::string(reinterpret_cast<const char *>(data), size));
    return 0;
}
