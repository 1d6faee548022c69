#pragma once

#include "platform/ParakeetSpeechPackage.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sorvin::test {

// A stream of a scripted Parakeet transcriber: it keeps what it is given and, when finished,
// hands it whole to the transcriber that started it, so a package's scripted results come out
// of streams as they do of whole recordings. A held finish waits for `release`.
class BufferedParakeetStream final : public ParakeetStream {
public:
    BufferedParakeetStream(ParakeetTranscriber &transcriber, std::shared_ptr<ParakeetDecoderState> state,
                           QString heardSoFar = {})
        : m_transcriber(transcriber), m_state(std::move(state)), m_heardSoFar(std::move(heardSoFar))
    {
    }

    void append(const float *samples, std::size_t count) override
    {
        std::lock_guard lock(m_mutex);
        m_samples.insert(m_samples.end(), samples, samples + count);
    }
    QString textSoFar() const override
    {
        std::lock_guard lock(m_mutex);
        return m_heardSoFar;
    }
    ParakeetRecognition recognitionSoFar() const override
    {
        std::lock_guard lock(m_mutex);
        return ParakeetRecognition{m_heardSoFar, m_tokensSoFar};
    }
    void observeText(std::function<void()> grew) override
    {
        std::lock_guard lock(m_mutex);
        m_grew = std::move(grew);
    }
    // The model has heard `text` so far, of these tokens where given (called as from its thread).
    void hear(QString text, std::optional<std::vector<ParakeetTokenTiming>> tokens = std::nullopt)
    {
        std::function<void()> grew;
        {
            std::lock_guard lock(m_mutex);
            m_heardSoFar = std::move(text);
            m_tokensSoFar = std::move(tokens);
            grew = m_grew;
        }
        if (grew)
            grew();
    }
    Task<ParakeetRecognition> finish() override
    {
        finishing = true;
        if (held)
            co_await m_release;
        co_return co_await m_transcriber.transcribe(samples(), m_state);
    }
    Task<void> cancel() override
    {
        cancelled = true;
        co_return;
    }

    std::vector<float> samples() const
    {
        std::lock_guard lock(m_mutex);
        return m_samples;
    }
    void release() { m_release.resume(0); }

    bool held = false, finishing = false, cancelled = false;

private:
    ParakeetTranscriber &m_transcriber;
    std::shared_ptr<ParakeetDecoderState> m_state;
    QString m_heardSoFar;
    std::optional<std::vector<ParakeetTokenTiming>> m_tokensSoFar;
    std::function<void()> m_grew;
    mutable std::mutex m_mutex;
    std::vector<float> m_samples;
    Continuation<int> m_release;
};

}  // namespace sorvin::test
