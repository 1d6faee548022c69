#pragma once

#include "pipeline/Transcript.h"
#include "platform/LanguageRecognizer.h"
#include "speech/DictationLanguage.h"
#include "speech/KBWhisperService.h"
#include "speech/ParakeetService.h"
#include "speech/SampleAccumulator.h"

#include <memory>

namespace sorvin {

// One dictation of the KB-Whisper back end: Parakeet transcribes first when its model is on disk;
// only text told as Swedish is transcribed again by KB-Whisper, forced to Swedish. Other
// languages keep Parakeet's text and timed words.
class KBWhisperTranscriptionEngine final : public SpeechToTextEngine {
public:
    KBWhisperTranscriptionEngine(KBWhisperService &service, ParakeetService &parakeet,
                                 const LanguageRecognizer &recognizer,
                                 DictationLanguage unclassified = DictationLanguage::swedish);

    // The recogniser's weights of the expected languages.
    static const LanguageRecognizer::Hints &languageHints();

    // Loads KB-Whisper (the locale is not used), then preloads Parakeet.
    Task<void> prepare(QString localeIdentifier) override;
    std::optional<AudioFormat> audioFormat() const override { return AudioFormat::modelFormat(); }
    // Holds the accumulator, not the engine.
    BufferHandler makeBufferHandler() override;
    Task<Transcript> finish() override;
    Task<void> cancel() override;

    // What decides when the Parakeet pass's language cannot be told.
    DictationLanguage unclassified() const { return m_unclassified; }
    void setUnclassified(DictationLanguage language) { m_unclassified = language; }

    std::optional<QString> dominantLanguage(const QString &text) const;
    const SampleAccumulator &samples() const { return *m_samples; }

private:
    Task<Transcript> whisperPass(std::vector<float> samples);

    KBWhisperService &m_service;
    ParakeetService &m_parakeet;
    const LanguageRecognizer &m_recognizer;
    DictationLanguage m_unclassified;
    std::shared_ptr<SampleAccumulator> m_samples = std::make_shared<SampleAccumulator>();
};

}  // namespace sorvin
