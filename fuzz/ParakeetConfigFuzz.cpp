// A Parakeet config.json from the hub, and the sizes the runtime derives from it.

#include "inference/parakeet/ParakeetConfig.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto config = sorvin::inference::parakeet::ParakeetConfig::parse(std::string(reinterpret_cast<const char *>(data), size));
    if (!config)
        return 0;
    (void)config.value().frameDuration();
    (void)config.value().subsampledFeatures();
    (void)config.value().encoderFrames(30 * 100);
    return 0;
}
