#pragma once

#include "platform/AudioBuffer.h"
#include "platform/Resampler.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace sorvin {

// A deep copy with the same format and frames; none for an empty or malformed buffer.
std::optional<AudioBuffer> copyBuffer(const AudioBuffer &buffer);

// Converts capture buffers from the device's format to the engine's: channels mixed down (or
// copied up), samples resampled by one streaming resampler kept for the whole capture, so its
// state carries across buffers. Used only under the tap sink's lock.
class BufferConverter {
public:
    BufferConverter(const AudioFormat &source, const AudioFormat &target);

    const AudioFormat &targetFormat() const { return m_target; }
    bool isPassThrough() const { return m_passThrough; }

    // The converted buffer; none when conversion fails or yields no frames yet.
    std::optional<AudioBuffer> convert(const AudioBuffer &input);

    // Output frames one input buffer may give: ceil(target ÷ source rate × frames) + 16, at least 1.
    static std::uint32_t outputCapacity(double targetRate, double sourceRate, std::int64_t frames);

private:
    AudioFormat m_source;
    AudioFormat m_target;
    bool m_passThrough;
    std::unique_ptr<Resampler> m_resampler;
    std::vector<float> m_mixed;    // interleaved, target channel count, source rate
    std::vector<float> m_pending;  // interleaved output beyond a call's capacity, delivered next
};

}  // namespace sorvin
