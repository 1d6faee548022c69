#include "inference/parakeet/TranscriptionStream.h"

#include "inference/core/ForegroundCompute.h"
#include "inference/parakeet/Transcriber.h"

#include <cmath>

namespace sorvin::inference::parakeet {

namespace {

// The stream whose worker the calling thread is.
thread_local const TranscriptionStream *t_workerOf = nullptr;

Error streamError(const std::string &what)
{
    return Error::make(QString::fromStdString(what), QStringLiteral("parakeet"));
}

}  // namespace

TranscriptionStream::TranscriptionStream(std::shared_ptr<const ParakeetModel> model,
                                         const TranscriberConfiguration &configuration, DecoderState state,
                                         WindowObserver observer)
    : m_model(std::move(model)),
      m_frontEnd(m_model->config().preprocessor),
      m_scratch(m_frontEnd),
      m_pass(*m_model, configuration.windowPlan(), std::move(state)),
      m_observer(std::move(observer)),
      m_padded(std::size_t(m_frontEnd.reach()), 0.0f),
      m_frameRow(std::size_t(m_frontEnd.config().features))
{
    m_worker = std::thread([this] { run(); });
}

TranscriptionStream::~TranscriptionStream()
{
    cancel();
}

void TranscriptionStream::append(const float *samples, int64_t count)
{
    bool numbers = true;
    for (int64_t i = 0; i < count && numbers; ++i)
        numbers = std::isfinite(samples[i]);
    {
        std::lock_guard lock(m_mutex);
        if (m_finishing || m_notNumbers)
            return;
        if (!numbers)
            m_notNumbers = true;
        else
            m_incoming.insert(m_incoming.end(), samples, samples + count);
    }
    m_wake.notify_one();
}

void TranscriptionStream::run()
{
    t_workerOf = this;
    std::vector<float> batch;
    for (;;) {
        bool finishing = false;
        {
            std::unique_lock lock(m_mutex);
            m_busy = false;
            m_settled.notify_all();
            m_wake.wait(lock, [&] { return m_cancelled.load() || m_finishing || !m_incoming.empty(); });
            if (m_cancelled.load() || m_notNumbers)
                break;
            batch.swap(m_incoming);
            finishing = m_finishing;
            m_busy = true;
        }
        // Work that can wait for the model (a prompt filled ahead) steps aside meanwhile.
        ForegroundCompute::Scope foreground;
        take(batch);
        batch.clear();
        if (!m_pass.encodeReady(&m_cancelled, m_observer))
            break;
        publishText();
        if (finishing) {
            if (m_received > 0) {
                // The end of the recording: the last frames reach into zeros.
                m_padded.insert(m_padded.end(), std::size_t(m_frontEnd.reach()), 0.0f);
                makeFrames(m_frontEnd.frameCount(m_received));
                if (m_pass.finish(&m_cancelled, m_observer))
                    publishText();
            }
            break;
        }
    }
    std::lock_guard lock(m_mutex);
    m_busy = false;
    m_done = true;
    m_settled.notify_all();
}

void TranscriptionStream::take(const std::vector<float> &samples)
{
    if (samples.empty())
        return;
    const float coefficient = m_frontEnd.config().preemph;
    for (float x : samples) {
        // The same expression as pre-emphasis of a whole recording.
        m_padded.push_back(m_received == 0 ? x : x - coefficient * m_previous);
        m_previous = x;
        ++m_received;
    }
    makeFrames(m_frontEnd.settledFrames(m_received));
}

void TranscriptionStream::makeFrames(int64_t frames)
{
    const int64_t hop = m_frontEnd.config().hopLength;
    const int features = m_frontEnd.config().features;
    if (frames <= m_framesMade)
        return;
    std::vector<float> made(static_cast<std::size_t>((frames - m_framesMade) * features));
    for (int64_t t = m_framesMade; t < frames; ++t)
        m_frontEnd.logMelFrame(m_padded.data() + (t * hop - m_paddedStart), made.data() + (t - m_framesMade) * features,
                               m_scratch);
    m_pass.addFrames(made.data(), frames - m_framesMade);
    m_framesMade = frames;
    // The next frame reads from its own first sample on.
    const int64_t firstNeeded = m_framesMade * hop;
    m_padded.erase(m_padded.begin(), m_padded.begin() + (firstNeeded - m_paddedStart));
    m_paddedStart = firstNeeded;
}

void TranscriptionStream::publishText()
{
    std::string text = tokensToText(m_pass.tokens());
    std::function<void()> observer;
    {
        std::lock_guard lock(m_mutex);
        if (text != m_text)
            observer = m_textObserver;
        m_text = std::move(text);
        m_tokens = m_pass.tokens();
        m_windowsEncoded = m_pass.windowsEncoded();
    }
    if (observer)
        observer();
}

void TranscriptionStream::setTextObserver(std::function<void()> observer)
{
    std::lock_guard lock(m_mutex);
    m_textObserver = std::move(observer);
}

Result<TranscriptionResult> TranscriptionStream::finish(DecoderState &state)
{
    {
        std::unique_lock lock(m_mutex);
        m_finishing = true;
        m_wake.notify_all();
        m_settled.wait(lock, [&] { return m_done; });
    }
    {
        std::lock_guard lock(m_joinMutex);
        if (m_worker.joinable())
            m_worker.join();
    }
    if (m_cancelled.load())
        return streamError("The transcription was cancelled.");
    if (m_notNumbers)
        return streamError("The recording holds samples that are not numbers.");
    if (m_received == 0)
        return TranscriptionResult{{}, std::vector<TokenTiming>{}};
    if (m_pass.computedNotNumbers())
        return modelNotNumbersError();
    state = m_pass.state();
    std::vector<TokenTiming> tokens = m_pass.tokens();
    std::string text = tokensToText(tokens);
    return TranscriptionResult{std::move(text), std::move(tokens)};
}

void TranscriptionStream::cancel()
{
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_wake.notify_all();
    // Called from the worker itself (an observer), the flag is all it takes.
    if (t_workerOf == this)
        return;
    std::lock_guard lock(m_joinMutex);
    if (m_worker.joinable())
        m_worker.join();
}

void TranscriptionStream::waitUntilIdle()
{
    std::unique_lock lock(m_mutex);
    m_settled.wait(lock, [&] { return m_done || (!m_busy && m_incoming.empty()); });
}

std::string TranscriptionStream::textSoFar() const
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

TranscriptionResult TranscriptionStream::resultSoFar() const
{
    std::lock_guard lock(m_mutex);
    return TranscriptionResult{m_text, m_tokens};
}

}  // namespace sorvin::inference::parakeet
