#pragma once

// Mute and volume of the system's output devices. Main thread only.

#include "platform/Result.h"

#include <cstdint>

namespace sorvin {

// A non-zero device id; 0 never names a device.
using OutputDeviceId = std::uint32_t;

class OutputAudio {
public:
    virtual ~OutputAudio() = default;

    // The default output device, 0 when there is none.
    virtual Result<OutputDeviceId> defaultOutputDevice() = 0;

    // Whether the device has a mute switch (or a main volume) and it can be set.
    virtual Result<bool> isMuteSettable(OutputDeviceId device) = 0;
    virtual Result<bool> isMuted(OutputDeviceId device) = 0;
    virtual Status setMuted(OutputDeviceId device, bool muted) = 0;

    // The main volume as a scalar 0...1.
    virtual Result<bool> isVolumeSettable(OutputDeviceId device) = 0;
    virtual Result<float> volume(OutputDeviceId device) = 0;
    virtual Status setVolume(OutputDeviceId device, float volume) = 0;
};

}  // namespace sorvin
