/*
 * Sends a recording to a ParakeetStream while it is being made, and falls back to transcribing the
 * whole of it when no stream started. Samples come through the accumulator's listener, which
 * passes them to the stream and to a loudness meter. Text notices from the stream are posted to
 * the main queue, where the words before the last one go to the settled handler. finish() and
 * cancel() both clear that handler first, so notices still queued then find nothing to call.
 */
#include "speech/LiveParakeetPass.h"

#include "platform/MainQueue.h"

#include <QRegularExpression>

namespace sorvin {

LiveParakeetPass::LiveParakeetPass(ParakeetService &service, std::shared_ptr<SampleAccumulator> samples)
    : m_service(service), m_samples(std::move(samples))
{
}

LiveParakeetPass::~LiveParakeetPass()
{
    if (m_stream)
        m_samples->setListener({});
}

Task<void> LiveParakeetPass::start()
{
    std::shared_ptr<ParakeetStream> stream;
    try {
        stream = co_await m_service.startStream();
    } catch (...) {
        // Finishing transcribes the whole recording, and reports what goes wrong then.
        co_return;
    }
    m_stream = stream;
    m_samples->setListener([stream, levels = m_levels](const float *samples, std::size_t count) {
        stream->append(samples, count);
        std::lock_guard lock(levels->lock);
        levels->meter.add(samples, count);
    });
    watchStream();
}

void LiveParakeetPass::observeSettledText(std::function<void(const Transcript &)> settled)
{
    m_settled->handler = std::move(settled);
    watchStream();
}

void LiveParakeetPass::watchStream()
{
    // start() and observeSettledText() may come in either order: the call that finds both a stream
    // and a handler attaches the observer.
    if (!m_stream || !m_settled->handler)
        return;
    std::weak_ptr<Settled> weakSettled = m_settled;
    std::weak_ptr<ParakeetStream> weakStream = m_stream;
    const ParakeetService *service = &m_service;
    std::shared_ptr<Levels> levels = m_levels;
    m_stream->observeText([weakSettled, weakStream, service, levels] {
        MainQueue::post([weakSettled, weakStream, service, levels] {
            auto settled = weakSettled.lock();
            auto stream = weakStream.lock();
            if (!settled || !stream || !settled->handler)
                return;
            // "send the report" becomes "send the"; a single word leaves nothing, so no transcript
            // goes out yet.
            static const QRegularExpression lastWord(QStringLiteral("\\s*\\S+\\s*$"));
            const ParakeetRecognition heard = stream->recognitionSoFar();
            const QString all = heard.text.trimmed();
            QString text = all;
            text.remove(lastWord);
            if (text.isEmpty() || text == settled->last)
                return;
            settled->last = text;
            Transcript transcript;
            transcript.text = text;
            // wordTimings() compares its words with the text, so it needs the full text and not
            // the shortened one. If they disagree it returns none, and the transcript carries text
            // alone.
            if (heard.tokenTimings) {
                // The last word heard is measured too: the pause after the one before ends at it.
                std::vector<TimedWord> words = service->wordTimings(*heard.tokenTimings, all);
                std::vector<float> loudness;
                {
                    // Copied under the lock, so that measuring the gaps does not hold up the
                    // listener that feeds the meter.
                    std::lock_guard lock(levels->lock);
                    loudness = levels->meter.levels();
                }
                transcript.words = measureWordGapsFromLevels(words, loudness);
                if (!transcript.words.empty())
                    transcript.words.pop_back();
            }
            settled->handler(transcript);
        });
    });
}

QString LiveParakeetPass::textSoFar() const
{
    return m_stream ? m_stream->textSoFar() : QString();
}

Task<std::pair<QString, std::vector<TimedWord>>> LiveParakeetPass::finish(const std::vector<float> &samples)
{
    m_settled->handler = {};
    // The exchange empties m_stream before the wait, so isStreaming() is already false while the
    // stream finishes.
    if (auto stream = std::exchange(m_stream, nullptr))
        co_return co_await m_service.finishStream(stream);
    co_return co_await m_service.transcribe(samples);
}

Task<void> LiveParakeetPass::cancel()
{
    m_settled->handler = {};
    // Detached before the stream is cancelled, so that no further samples are appended to it.
    m_samples->setListener({});
    if (auto stream = std::exchange(m_stream, nullptr))
        co_await stream->cancel();
}

}  // namespace sorvin
