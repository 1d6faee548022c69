#include "speech/LiveParakeetPass.h"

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
}

QString LiveParakeetPass::textSoFar() const
{
    return m_stream ? m_stream->textSoFar() : QString();
}

Task<std::pair<QString, std::vector<TimedWord>>> LiveParakeetPass::finish(const std::vector<float> &samples)
{
    if (auto stream = std::exchange(m_stream, nullptr))
        co_return co_await m_service.finishStream(stream);
    co_return co_await m_service.transcribe(samples);
}

Task<void> LiveParakeetPass::cancel()
{
    m_samples->setListener({});
    if (auto stream = std::exchange(m_stream, nullptr))
        co_await stream->cancel();
}

}  // namespace sorvin
