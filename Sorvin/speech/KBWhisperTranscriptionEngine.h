#pragma once

#include "dictation/DictationLanguage.h"
#include "dictation/Transcript.h"
#include "platform/LanguageRecognizer.h"
#include "speech/KBWhisperService.h"
#include "speech/LiveParakeetPass.h"
#include "speech/ParakeetService.h"
#include "speech/SampleAccumulator.h"

#include <memory>

namespace sorvin {

// One dictation of the KB-Whisper back end: Parakeet transcribes first when its model is on disk,
// while the user speaks; only text told as Swedish is transcribed again by KB-Whisper, forced to
// Swedish. Other languages keep Parakeet's text and timed words. KB-Whisper needs the whole
// recording: when what Parakeet heard up to the end already reads as Swedish, it starts at once,
// beside the end of Parakeet's pass, and its text is used only if the whole draft agrees.
class KBWhisperTranscriptionEngine final : public SpeechToTextEngine {
public:
    KBWhisperTranscriptionEngine(KBWhisperService &service, ParakeetService &parakeet,
                                 const LanguageRecognizer &recognizer,
                                 DictationLanguage unclassified = DictationLanguage::swedish);

    // The recogniser's weights of the expected languages.
    static const LanguageRecognizer::Hints &languageHints();

    // Loads KB-Whisper (the locale is not used), then, when Parakeet is on disk, starts its pass
    // over the samples to come.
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
    // Whether a draft in this language is transcribed again by KB-Whisper.
    bool needsWhisper(const std::optional<QString> &language) const;
    Task<QString> whisperText(const std::vector<float> &samples);
    Task<Transcript> whisperPass(Task<QString> text);

    KBWhisperService &m_service;
    ParakeetService &m_parakeet;
    const LanguageRecognizer &m_recognizer;
    DictationLanguage m_unclassified;
    std::shared_ptr<SampleAccumulator> m_samples = std::make_shared<SampleAccumulator>();
    LiveParakeetPass m_parakeetPass{m_parakeet, m_samples};
};

}  // namespace sorvin
