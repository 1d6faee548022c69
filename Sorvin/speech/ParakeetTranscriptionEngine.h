#pragma once

#include "dictation/Transcript.h"
#include "speech/LiveParakeetPass.h"
#include "speech/ParakeetService.h"
#include "speech/SampleAccumulator.h"

#include <memory>

namespace sorvin {

// One dictation on Parakeet: collects the converted 16 kHz samples and transcribes them while
// the user speaks; at the end it measures the pauses between words and derives the paragraph
// marks.
class ParakeetTranscriptionEngine final : public SpeechToTextEngine {
public:
    explicit ParakeetTranscriptionEngine(ParakeetService &service);

    // Loads the model (the locale is not used) and starts the transcription of the samples to
    // come; a missing model throws modelNotDownloaded.
    Task<void> prepare(QString localeIdentifier) override;
    std::optional<AudioFormat> audioFormat() const override { return AudioFormat::modelFormat(); }
    // Holds the accumulator, not the engine.
    BufferHandler makeBufferHandler() override;
    Task<Transcript> finish() override;
    Task<void> cancel() override;
    void observeSettledText(std::function<void(const Transcript &)> settled) override
    {
        m_pass.observeSettledText(std::move(settled));
    }

    const SampleAccumulator &samples() const { return *m_samples; }

private:
    ParakeetService &m_service;
    std::shared_ptr<SampleAccumulator> m_samples = std::make_shared<SampleAccumulator>();
    LiveParakeetPass m_pass{m_service, m_samples};
};

}  // namespace sorvin
