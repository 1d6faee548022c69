// A Whisper config.json from the hub.

#include "inference/whisper/WhisperConfig.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Parses the raw bytes, embedded NULs included, and drops the result, so a rejected config passes
// too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)sorvin::inference::whisper::WhisperConfig::fromJson(std::string(reinterpret_cast<const char *>(data), size));
    return 0;
}
