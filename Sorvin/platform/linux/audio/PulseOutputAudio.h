#pragma once

#include "platform/OutputAudio.h"

#include <memory>

namespace sorvin {

// Mute and volume of PulseAudio sinks (PipeWire's pulse server too). A device id is the sink's
// index plus one, so that 0 never names a sink. Every request waits at most two seconds for the
// server. Main thread only.
class PulseOutputAudio final : public OutputAudio {
public:
    PulseOutputAudio();
    ~PulseOutputAudio() override;

    Result<OutputDeviceId> defaultOutputDevice() override;
    Result<bool> isMuteSettable(OutputDeviceId device) override;
    Result<bool> isMuted(OutputDeviceId device) override;
    Status setMuted(OutputDeviceId device, bool muted) override;
    Result<bool> isVolumeSettable(OutputDeviceId device) override;
    Result<float> volume(OutputDeviceId device) override;
    Status setVolume(OutputDeviceId device, float volume) override;

private:
    class Connection;
    std::unique_ptr<Connection> m_connection;
};

}  // namespace sorvin
