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
    m_samples->setListener([stream](const float *samples, std::size_t count) { stream->append(samples, count); });
    watchStream();
}

void LiveParakeetPass::observeSettledText(std::function<void(const QString &)> settled)
{
    m_settled->handler = std::move(settled);
    watchStream();
}

void LiveParakeetPass::watchStream()
{
    if (!m_stream || !m_settled->handler)
        return;
    std::weak_ptr<Settled> weakSettled = m_settled;
    std::weak_ptr<ParakeetStream> weakStream = m_stream;
    m_stream->observeText([weakSettled, weakStream] {
        MainQueue::post([weakSettled, weakStream] {
            auto settled = weakSettled.lock();
            auto stream = weakStream.lock();
            if (!settled || !stream || !settled->handler)
                return;
            static const QRegularExpression lastWord(QStringLiteral("\\s*\\S+\\s*$"));
            QString text = stream->textSoFar().trimmed();
            text.remove(lastWord);
            if (text.isEmpty() || text == settled->last)
                return;
            settled->last = text;
            settled->handler(text);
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
    if (auto stream = std::exchange(m_stream, nullptr))
        co_return co_await m_service.finishStream(stream);
    co_return co_await m_service.transcribe(samples);
}

Task<void> LiveParakeetPass::cancel()
{
    m_settled->handler = {};
    m_samples->setListener({});
    if (auto stream = std::exchange(m_stream, nullptr))
        co_await stream->cancel();
}

}  // namespace sorvin
