/*
 * Turns the audio of one dictation into a transcript. prepare() loads the model and starts the
 * live pass, the buffer handler fills the shared accumulator, and finish() takes the samples and
 * closes the pass with them. cancel() drops both instead.
 */
#include "speech/ParakeetTranscriptionEngine.h"

#include "cleanup/PromptBuilder.h"
#include "dictation/WordGaps.h"

namespace sorvin {

ParakeetTranscriptionEngine::ParakeetTranscriptionEngine(ParakeetService &service) : m_service(service) {}

Task<void> ParakeetTranscriptionEngine::prepare(QString)
{
    co_await m_service.loadManager();
    co_await m_pass.start();
}

SpeechToTextEngine::BufferHandler ParakeetTranscriptionEngine::makeBufferHandler()
{
    std::shared_ptr<SampleAccumulator> samples = m_samples;
    return [samples](const AudioBuffer &buffer) { samples->append(buffer); };
}

Task<Transcript> ParakeetTranscriptionEngine::finish()
{
    // Taking also removes the listener, so a buffer arriving from here on is not passed on. With
    // no samples there is nothing to recognise, and the pass is cancelled instead of finished.
    std::vector<float> samples = m_samples->take();
    if (samples.empty()) {
        co_await m_pass.cancel();
        co_return Transcript::empty();
    }

    std::pair<QString, std::vector<TimedWord>> recognised;
    std::exception_ptr failure;
    try {
        recognised = co_await m_pass.finish(samples);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_return Transcript::failed(m_service.recordTranscriptionFailure(failure));

    Transcript transcript;
    // Every engine's text ends alike, with no white space around it.
    transcript.text = recognised.first.trimmed();
    // The marks are derived from the words and the text, so both are set first.
    transcript.words = co_await measureWordGapsAsync(std::move(recognised.second), std::move(samples));
    // No paragraph break may fall inside a spoken list.
    transcript.marks = ProsodyMarks::detect(transcript.words, PromptBuilder::spokenListWordRanges(transcript.text));
    co_return transcript;
}

Task<void> ParakeetTranscriptionEngine::cancel()
{
    m_samples->clear();
    co_await m_pass.cancel();
}

}  // namespace sorvin
