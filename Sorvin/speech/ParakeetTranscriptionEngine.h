#pragma once

#include "pipeline/Transcript.h"
#include "speech/ParakeetService.h"
#include "speech/SampleAccumulator.h"

#include <memory>

namespace sorvin {

// One dictation on Parakeet: collects the converted 16 kHz samples, transcribes them in one batch
// at the end, measures the pauses between words and derives the paragraph marks.
class ParakeetTranscriptionEngine final : public SpeechToTextEngine {
public:
    explicit ParakeetTranscriptionEngine(ParakeetService &service);

    // Loads the model (the locale is not used); a missing model throws modelNotDownloaded.
    Task<void> prepare(QString localeIdentifier) override;
    std::optional<AudioFormat> audioFormat() const override { return AudioFormat::modelFormat(); }
    // Holds the accumulator, not the engine.
    BufferHandler makeBufferHandler() override;
    Task<Transcript> finish() override;
    Task<void> cancel() override;

    const SampleAccumulator &samples() const { return *m_samples; }

private:
    ParakeetService &m_service;
    std::shared_ptr<SampleAccumulator> m_samples = std::make_shared<SampleAccumulator>();
};

}  // namespace sorvin
