#include "speech/SystemTranscriptionEngine.h"

#include "dictation/RaceLatch.h"

#include "platform/MainQueue.h"
#include "speech/SpeechAsset.h"
#include "speech/SpeechError.h"

#include <coroutine>
#include <functional>
#include <vector>

namespace sorvin {

// The results loop: collects results until the recogniser's sequence ends or it is cancelled.
struct SystemTranscriptionEngine::ResultsLoop {
    bool ended = false;
    std::vector<std::function<void()>> waiters;

    void end()
    {
        if (ended)
            return;
        ended = true;
        auto pending = std::move(waiters);
        waiters.clear();
        for (auto &w : pending)
            w();
    }

    struct Awaiter {
        std::shared_ptr<ResultsLoop> loop;
        bool await_ready() const noexcept { return loop->ended; }
        void await_suspend(std::coroutine_handle<> h) { loop->waiters.push_back([h] { h.resume(); }); }
        void await_resume() const noexcept {}
    };
    static Awaiter untilEnded(std::shared_ptr<ResultsLoop> loop) { return Awaiter{std::move(loop)}; }
};

struct SystemTranscriptionEngine::State {
    std::shared_ptr<SpeechRecognitionSession> session;  // analyzer and transcriber in one
    std::shared_ptr<SpeechAudioInput> input;            // the write end of the input stream
    std::shared_ptr<ResultsLoop> resultsLoop;
    bool finalizeRaceDecided = false;
    QString finalizedText;
    QString volatileText;
    std::optional<AudioFormat> analyzerFormat;
    QString chosenLocale;
};

SystemTranscriptionEngine::SystemTranscriptionEngine(SystemSpeechRecognizer &recognizer)
    : m_recognizer(recognizer), m_state(std::make_shared<State>())
{
}

SystemTranscriptionEngine::~SystemTranscriptionEngine()
{
    // Dropped without finish or cancel: stop listening so the recogniser lets go of its audio.
    if (m_state->input)
        m_state->input->finish();
    if (m_state->resultsLoop)
        m_state->resultsLoop->end();
}

QString SystemTranscriptionEngine::chosenLocale() const { return m_state->chosenLocale; }
QString SystemTranscriptionEngine::finalizedText() const { return m_state->finalizedText; }
QString SystemTranscriptionEngine::volatileText() const { return m_state->volatileText; }
std::optional<AudioFormat> SystemTranscriptionEngine::audioFormat() const { return m_state->analyzerFormat; }

Task<void> SystemTranscriptionEngine::prepare(QString localeIdentifier)
{
    SORVIN_MAIN_THREAD_ONLY();
    const SpeechLocale requested(localeIdentifier);
    const auto installed = m_recognizer.installedLocales();
    std::optional<QString> chosen;
    for (const auto &id : installed) {
        if (SpeechLocale(id).bcp47() == requested.bcp47()) {
            chosen = id;
            break;
        }
    }
    if (!chosen) {
        for (const auto &id : installed) {
            if (SpeechLocale(id).languageCode() == requested.languageCode()) {
                chosen = id;
                break;
            }
        }
    }
    if (!chosen)
        throw SpeechError(SpeechError::Kind::localeNotInstalled,
                          QStringLiteral("No speech model is installed for %1.").arg(requested.bcp47()));

    auto state = m_state;
    auto session = m_recognizer.makeSession(*chosen);
    if (!session)
        throw SpeechError(SpeechError::Kind::localeNotInstalled,
                          QStringLiteral("No speech model is installed for %1.").arg(requested.bcp47()));
    state->session = session;
    state->chosenLocale = *chosen;

    const auto format = session->bestAudioFormat();
    if (!format)
        throw SpeechError(SpeechError::Kind::noAudioFormat, QStringLiteral("The speech recogniser offers no audio format."));
    state->analyzerFormat = format;
    state->input = session->input();

    auto loop = std::make_shared<ResultsLoop>();
    state->resultsLoop = loop;
    std::weak_ptr<State> weak = state;
    auto onResult = [weak, loop](const SpeechRecognitionResult &result) {
        auto engine = weak.lock();
        if (!engine || loop->ended)
            return;
        if (result.isFinal) {
            engine->finalizedText += result.text;
            engine->volatileText.clear();
        } else {
            engine->volatileText = result.text;
        }
    };
    auto onEnd = [loop] { loop->end(); };  // named: see platform/README
    const Status started = co_await session->start(std::move(onResult), std::move(onEnd));
    if (!started.ok())
        throw SpeechError(SpeechError::Kind::other, started.error().description);
}

SpeechToTextEngine::BufferHandler SystemTranscriptionEngine::makeBufferHandler()
{
    SORVIN_MAIN_THREAD_ONLY();
    auto input = m_state->input;
    if (!input)
        return {};
    return [input](const AudioBuffer &buffer) { input->yield(buffer); };
}

Task<bool> SystemTranscriptionEngine::untilEndedOrDeadline(std::shared_ptr<ResultsLoop> loop, Instant deadline)
{
    if (loop->ended)
        co_return true;
    auto untilEnded = [loop]() -> Task<void> { co_await ResultsLoop::untilEnded(loop); };  // named: see platform/README
    co_return co_await raceVoidAgainstDeadline(std::move(untilEnded), deadline);
}

Task<bool> SystemTranscriptionEngine::finalize(std::shared_ptr<SpeechRecognitionSession> session, Instant deadline)
{
    auto state = m_state;
    state->finalizeRaceDecided = false;
    Continuation<bool> decided;
    spawn([state, session, decided]() -> Task<void> {
        (void)co_await session->finalizeThroughEndOfInput();  // a failure counts as the end
        if (!state->finalizeRaceDecided) {
            state->finalizeRaceDecided = true;
            decided.resume(true);
        }
    });
    spawn([state, decided, deadline]() -> Task<void> {
        co_await sleepUntil(deadline);
        if (!state->finalizeRaceDecided) {
            state->finalizeRaceDecided = true;
            decided.resume(false);
        }
    });
    co_return co_await decided;
}

Task<Transcript> SystemTranscriptionEngine::finish()
{
    SORVIN_MAIN_THREAD_ONLY();
    auto state = m_state;
    if (auto input = std::exchange(state->input, nullptr))
        input->finish();
    auto loop = state->resultsLoop;
    if (auto session = state->session) {
        const Instant deadline = Clock::current().now() + seconds(kFinalizeLimitSeconds);
        bool finalized = co_await finalize(session, deadline);
        // A recogniser that reports the end of finalisation but never ends its results would
        // hold the dictation forever: the wait for the results keeps the same deadline.
        if (finalized && loop)
            finalized = co_await untilEndedOrDeadline(loop, deadline);
        if (!finalized) {
            spawn([session]() -> Task<void> { co_await session->cancelAndFinishNow(); });
            if (loop)
                loop->end();
        }
    } else if (loop) {
        co_await ResultsLoop::untilEnded(loop);
    }
    state->resultsLoop.reset();
    state->session.reset();

    Transcript transcript;
    transcript.text = (state->finalizedText + state->volatileText).trimmed();
    // No timed words: the marks of an empty word list (no breaks, median 0, no rejected sites),
    // whatever spoken lists the text holds.
    transcript.marks = ProsodyMarks{};
    co_return transcript;
}

Task<void> SystemTranscriptionEngine::cancel()
{
    SORVIN_MAIN_THREAD_ONLY();
    auto state = m_state;
    if (auto input = std::exchange(state->input, nullptr))
        input->finish();
    if (auto session = state->session)
        co_await session->cancelAndFinishNow();
    if (auto loop = state->resultsLoop)
        loop->end();
    state->resultsLoop.reset();
    state->session.reset();
    state->finalizedText.clear();
    state->volatileText.clear();
}

}  // namespace sorvin
