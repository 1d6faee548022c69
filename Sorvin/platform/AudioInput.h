#pragma once

// The microphone: input devices, the default input, and capture streams that deliver buffers in
// the device's own format on a thread of their own.

#include "platform/AudioBuffer.h"
#include "platform/Result.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvin {

struct AudioInputSource {
    QString uid;        // stable identifier (the PulseAudio source name on Linux)
    QString name;       // human-readable description
    int inputChannels = 0;
    bool operator==(const AudioInputSource &) const = default;
};

// A running capture. Destroying it stops it; no callback runs after stop() has returned.
class AudioCaptureStream {
public:
    virtual ~AudioCaptureStream() = default;
    virtual void stop() = 0;
};

class AudioInput {
public:
    // Called on the capture thread with one buffer in the stream's format.
    using BufferCallback = std::function<void(const AudioBuffer &)>;
    // Called once on the capture thread when the stream ends by itself (its device or the sound
    // server went away); never after the stream's stop() has returned.
    using EndCallback = std::function<void()>;

    virtual ~AudioInput() = default;

    // Devices that can record, in the system's order (monitors of outputs are not inputs).
    virtual std::vector<AudioInputSource> sources() = 0;
    // The system's default input; nullopt when there is none that can record.
    virtual std::optional<AudioInputSource> defaultSource() = 0;

    // The native format of the given device (empty uid, or one not connected: the default
    // input). A sample rate of 0 or no channels means there is no usable input.
    virtual AudioFormat inputFormat(const QString &uid) = 0;

    // Starts recording `uid` (as inputFormat() resolves it) in `format`, delivering buffers of
    // `framesPerBuffer` frames to `onBuffer` on the stream's own thread.
    virtual Result<std::unique_ptr<AudioCaptureStream>> startCapture(const QString &uid, const AudioFormat &format,
                                                                     int framesPerBuffer, BufferCallback onBuffer,
                                                                     EndCallback onEnd) = 0;

    // The input the program uses, set once by main() or by a test; an input without any device
    // until then.
    static AudioInput &current();
    static void setCurrent(AudioInput *input);
};

namespace detail {
class NoAudioInput final : public AudioInput {
public:
    std::vector<AudioInputSource> sources() override { return {}; }
    std::optional<AudioInputSource> defaultSource() override { return std::nullopt; }
    AudioFormat inputFormat(const QString &) override { return AudioFormat{0.0, 0}; }
    Result<std::unique_ptr<AudioCaptureStream>> startCapture(const QString &, const AudioFormat &, int, BufferCallback,
                                                             EndCallback) override
    {
        return Error::make(QStringLiteral("No audio input is available."), QStringLiteral("audio"));
    }
};
inline AudioInput *currentAudioInput = nullptr;
}  // namespace detail

inline AudioInput &AudioInput::current()
{
    static detail::NoAudioInput none;
    return detail::currentAudioInput ? *detail::currentAudioInput : none;
}
inline void AudioInput::setCurrent(AudioInput *input) { detail::currentAudioInput = input; }

}  // namespace sorvin
