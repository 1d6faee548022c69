#pragma once

#include "dictation/Transcript.h"
#include "platform/AudioInput.h"
#include "platform/Task.h"
#include "speech/TapSink.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace sorvin {

// The input level of a buffer, 0…1: −50 dBFS RMS (channel 0) and below give 0, 0 dBFS gives 1,
// linear in decibels between.
float inputLevel(const AudioBuffer &buffer);

// Records the microphone for one dictation, in the device's own format. Until an engine is
// attached the tap sink holds what is recorded; attaching flushes it, converted, ahead of the
// live audio. Start, attach and stop run on the main thread.
class AudioCapture {
public:
    using LevelHandler = std::function<void(float)>;  // called on the capture thread
    using EndHandler = std::function<void()>;         // called on the main thread

    static constexpr int kTapBufferFrames = 4096;
    static constexpr int kStartAttempts = 4;
    static constexpr double kRetryDelaySeconds = 0.25;

    explicit AudioCapture(AudioInput &input = AudioInput::current()) : m_input(input) {}
    ~AudioCapture() { stop(); }
    AudioCapture(const AudioCapture &) = delete;
    AudioCapture &operator=(const AudioCapture &) = delete;

    // Returns once capture runs. Throws SpeechError (noInputDevice, or the last start failure)
    // after four attempts 0.25 s apart, or CancellationError when the task is cancelled.
    // `onEnd` runs when the running capture ends by itself (the microphone or the sound server
    // went away), never after stop().
    Task<void> start(std::optional<QString> deviceUID, LevelHandler onLevel, EndHandler onEnd = {});
    // One attempt; throws SpeechError.
    void startEngine(const std::optional<QString> &deviceUID, const LevelHandler &onLevel, const EndHandler &onEnd = {});

    // The input a start with this preference records from: the preferred device where it is
    // connected, else the system's default; none when there is no input at all.
    std::optional<AudioInputSource> device(const std::optional<QString> &deviceUID);

    // Connects the engine: its handler receives the pre-roll, then live audio, in `target`.
    // Nothing happens when capture does not run.
    void attach(const AudioFormat &target, SpeechToTextEngine::BufferHandler handler);
    void stop();

    bool isRunning() const { return m_running; }
    const std::optional<AudioFormat> &nativeFormat() const { return m_nativeFormat; }
    const std::shared_ptr<TapSink> &sink() const { return m_sink; }

private:
    AudioInput &m_input;
    bool m_running = false;
    std::optional<AudioFormat> m_nativeFormat;
    std::shared_ptr<TapSink> m_sink;
    std::unique_ptr<AudioCaptureStream> m_stream;
    std::shared_ptr<bool> m_streamToken;  // the running stream's; a notice of an older one is dropped
};

}  // namespace sorvin
