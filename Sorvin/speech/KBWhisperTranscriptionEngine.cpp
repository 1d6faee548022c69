#include "speech/KBWhisperTranscriptionEngine.h"

#include "cleanup/PromptBuilder.h"
#include "dictation/WordGaps.h"
#include "platform/Log.h"

#include <QRegularExpression>

namespace sorvin {

namespace {

const Logger &kbWhisperEngineLog()
{
    static const Logger logger("KBWhisper");
    return logger;
}

}  // namespace

KBWhisperTranscriptionEngine::KBWhisperTranscriptionEngine(KBWhisperService &service, ParakeetService &parakeet,
                                                           const LanguageRecognizer &recognizer,
                                                           DictationLanguage unclassified)
    : m_service(service), m_parakeet(parakeet), m_recognizer(recognizer), m_unclassified(unclassified)
{
}

const LanguageRecognizer::Hints &KBWhisperTranscriptionEngine::languageHints()
{
    static const LanguageRecognizer::Hints hints{{QStringLiteral("sv"), 0.5}, {QStringLiteral("en"), 0.4}};
    return hints;
}

std::optional<QString> KBWhisperTranscriptionEngine::dominantLanguage(const QString &text) const
{
    return m_recognizer.dominantLanguage(text, languageHints());
}

Task<void> KBWhisperTranscriptionEngine::prepare(QString)
{
    co_await m_service.loadPipeline();
    if (m_parakeet.isUsable())
        co_await m_parakeetPass.start();
}

SpeechToTextEngine::BufferHandler KBWhisperTranscriptionEngine::makeBufferHandler()
{
    std::shared_ptr<SampleAccumulator> samples = m_samples;
    return [samples](const AudioBuffer &buffer) { samples->append(buffer); };
}

bool KBWhisperTranscriptionEngine::needsWhisper(const std::optional<QString> &language) const
{
    if (language)
        return *language == u"sv";
    return m_unclassified == DictationLanguage::swedish;
}

Task<Transcript> KBWhisperTranscriptionEngine::finish()
{
    std::vector<float> samples = m_samples->take();
    if (samples.empty()) {
        co_await m_parakeetPass.cancel();
        co_return Transcript::empty();
    }
    if (!m_parakeet.isUsable()) {
        co_await m_parakeetPass.cancel();
        co_return co_await whisperPass(whisperText(samples));
    }

    const QString heardSoFar = m_parakeetPass.textSoFar();
    std::optional<Task<QString>> early;
    if (!heardSoFar.isEmpty() && needsWhisper(dominantLanguage(heardSoFar)))
        early = whisperText(samples);

    std::pair<QString, std::vector<TimedWord>> draft;
    std::exception_ptr failure;
    try {
        draft = co_await m_parakeetPass.finish(samples);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        m_parakeet.noteDamage(failure);
        // No second try with KB-Whisper: the same audio would most likely fail the same way.
        co_return Transcript::failed(m_service.recordTranscriptionFailure(failure));
    }

    const std::optional<QString> language = dominantLanguage(draft.first);
    kbWhisperEngineLog().info("Parakeet draft language: %s", language ? language->toUtf8().constData() : "unknown");
    if (needsWhisper(language)) {
        if (!early)
            early = whisperText(samples);
        co_return co_await whisperPass(*early);
    }
    // A Whisper pass started early runs out on its own; its text is not used.
    std::optional<QString> code;
    if (language && *language != u"und")
        code = language;

    Transcript transcript;
    transcript.text = draft.first.trimmed();
    transcript.words = co_await measureWordGapsAsync(std::move(draft.second), std::move(samples));
    transcript.marks = ProsodyMarks::detect(transcript.words, PromptBuilder::spokenListWordRanges(transcript.text));
    transcript.languageCode = code;
    co_return transcript;
}

Task<QString> KBWhisperTranscriptionEngine::whisperText(const std::vector<float> &samples)
{
    return m_service.transcribe(samples, QStringLiteral("sv"));
}

Task<Transcript> KBWhisperTranscriptionEngine::whisperPass(Task<QString> pending)
{
    QString text;
    std::exception_ptr failure;
    try {
        text = co_await pending;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_return Transcript::failed(m_service.recordTranscriptionFailure(failure));
    if (!text.isEmpty()) {
        static const QRegularExpression whitespace(QStringLiteral("\\s+"));
        kbWhisperEngineLog().info("swedish dictation with no timings: %ld words", long(text.split(whitespace, Qt::SkipEmptyParts).size()));
    }
    Transcript transcript;
    transcript.text = text.trimmed();
    transcript.marks = ProsodyMarks::detect({}, PromptBuilder::spokenListWordRanges(text));
    transcript.languageCode = QStringLiteral("sv");
    co_return transcript;
}

Task<void> KBWhisperTranscriptionEngine::cancel()
{
    m_samples->clear();
    co_await m_parakeetPass.cancel();
}

}  // namespace sorvin
