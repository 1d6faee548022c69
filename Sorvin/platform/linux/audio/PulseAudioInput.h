#pragma once

#include "platform/AudioInput.h"

namespace sorvin {

// The microphone through PulseAudio (also served by PipeWire's pulse server). Devices are
// sources by name; monitors of outputs are not inputs. A capture is a record stream at the
// source's own rate and channel count in float samples, on a threaded main loop of its own,
// which is the thread buffers are delivered on.
class PulseAudioInput final : public AudioInput {
public:
    std::vector<AudioInputSource> sources() override;
    std::optional<AudioInputSource> defaultSource() override;
    AudioFormat inputFormat(const QString &uid) override;
    Result<std::unique_ptr<AudioCaptureStream>> startCapture(const QString &uid, const AudioFormat &format,
                                                             int framesPerBuffer, BufferCallback onBuffer,
                                                             EndCallback onEnd) override;

    // Makes one process-wide instance AudioInput::current().
    static void install();
};

}  // namespace sorvin
