#include "speech/AudioCapture.h"

#include "platform/MainQueue.h"
#include "speech/SpeechError.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvin {

float inputLevel(const AudioBuffer &buffer)
{
    if (buffer.frameCount <= 0 || buffer.planes.empty() || buffer.format.channels <= 0)
        return 0;
    const auto frames = static_cast<std::size_t>(buffer.frameCount);
    const auto stride = static_cast<std::size_t>(buffer.format.interleaved ? buffer.format.channels : 1);
    const auto &plane = buffer.planes.front();
    if (plane.size() < frames * stride)
        return 0;
    double sum = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        const double s = plane[f * stride];
        sum += s * s;
    }
    const double rms = std::sqrt(sum / static_cast<double>(frames));
    const double db = 20.0 * std::log10(std::max(rms, double(std::numeric_limits<float>::min())));
    const double level = std::min((db + 50.0) / 50.0, 1.0);
    if (std::isnan(level) || level < 0)
        return 0;
    return static_cast<float>(level);
}

Task<void> AudioCapture::start(std::optional<QString> deviceUID, LevelHandler onLevel, EndHandler onEnd)
{
    for (int attempt = 0;; ++attempt) {
        if (isTaskCancelled())
            throw CancellationError();
        try {
            startEngine(deviceUID, onLevel, onEnd);
            co_return;
        } catch (const SpeechError &) {
            stop();
            if (attempt == kStartAttempts - 1)
                throw;
        }
        // A cancelled sleep resumes at once; the check above then throws.
        co_await sleepFor(seconds(kRetryDelaySeconds));
    }
}

void AudioCapture::startEngine(const std::optional<QString> &deviceUID, const LevelHandler &onLevel,
                               const EndHandler &onEnd)
{
    if (m_running)
        return;
    // A preferred device that is not connected leaves the default input in place.
    QString uid;
    if (deviceUID && !deviceUID->isEmpty()) {
        const auto sources = m_input.sources();
        if (std::any_of(sources.begin(), sources.end(), [&](const auto &s) { return s.uid == *deviceUID; }))
            uid = *deviceUID;
    }
    const AudioFormat format = m_input.inputFormat(uid);
    if (!(format.sampleRate > 0) || format.channels <= 0)
        throw SpeechError(SpeechError::Kind::noInputDevice, QStringLiteral("No microphone available."));

    auto sink = std::make_shared<TapSink>();
    auto token = std::make_shared<bool>(true);
    auto ended = [weak = std::weak_ptr<bool>(token), onEnd] {
        // Handed to the main thread, where stop() drops the token.
        MainQueue::post([weak, onEnd] {
            if (weak.lock() && onEnd)
                onEnd();
        });
    };
    auto stream = m_input.startCapture(
        uid, format, kTapBufferFrames,
        [sink, onLevel](const AudioBuffer &buffer) {
            if (onLevel)
                onLevel(inputLevel(buffer));
            sink->receive(buffer);
        },
        std::move(ended));
    if (!stream.ok())
        throw SpeechError(SpeechError::Kind::other, stream.error().description);
    m_stream = std::move(stream.value());
    m_streamToken = std::move(token);
    m_nativeFormat = format;
    m_sink = std::move(sink);
    m_running = true;
}

std::optional<AudioInputSource> AudioCapture::device(const std::optional<QString> &deviceUID)
{
    if (deviceUID && !deviceUID->isEmpty()) {
        for (const AudioInputSource &source : m_input.sources()) {
            if (source.uid == *deviceUID)
                return source;
        }
    }
    return m_input.defaultSource();
}

void AudioCapture::attach(const AudioFormat &target, SpeechToTextEngine::BufferHandler handler)
{
    if (!m_sink || !m_nativeFormat)
        return;
    m_sink->attach(std::make_unique<BufferConverter>(*m_nativeFormat, target), std::move(handler));
}

void AudioCapture::stop()
{
    if (m_stream) {
        m_stream->stop();
        m_stream.reset();
    }
    m_streamToken.reset();
    m_sink.reset();
    m_nativeFormat.reset();
    m_running = false;
}

}  // namespace sorvin
