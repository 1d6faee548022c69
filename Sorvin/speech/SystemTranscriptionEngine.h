#pragma once

#include "dictation/Transcript.h"
#include "platform/SystemSpeechRecognizer.h"

#include <QString>

#include <memory>
#include <optional>

namespace sorvin {

// The engine over the system's on-device recogniser (pocketsphinx with its English model). It recognises while the user speaks: every buffer goes straight into the recogniser,
// volatile and final results are collected as they come, and finish() only waits for the end of
// input to be analysed - at most 10 s. The transcript carries text only: no timed words, no
// pause marks, no language code. One engine per dictation; main thread only, but for the buffer
// handler it makes, which the audio thread calls.
class SystemTranscriptionEngine final : public SpeechToTextEngine {
public:
    // The kinds prepare() throws, as SpeechError kinds.
    enum class EngineError { localeNotInstalled, noAudioFormat };

    static constexpr double kFinalizeLimitSeconds = 10.0;

    explicit SystemTranscriptionEngine(SystemSpeechRecognizer &recognizer = SystemSpeechRecognizer::current());
    ~SystemTranscriptionEngine() override;

    Task<void> prepare(QString localeIdentifier) override;
    std::optional<AudioFormat> audioFormat() const override;
    BufferHandler makeBufferHandler() override;
    Task<Transcript> finish() override;
    Task<void> cancel() override;

    // The locale prepare() chose among the installed ones (BCP-47); empty before.
    QString chosenLocale() const;
    QString finalizedText() const;
    QString volatileText() const;

private:
    struct State;
    struct ResultsLoop;
    Task<bool> finalize(std::shared_ptr<SpeechRecognitionSession> session, Instant deadline);
    static Task<bool> untilEndedOrDeadline(std::shared_ptr<ResultsLoop> loop, Instant deadline);

    SystemSpeechRecognizer &m_recognizer;
    std::shared_ptr<State> m_state;
};

}  // namespace sorvin
