#include "speech/TapSink.h"

#include <limits>

namespace sorvin {

void TapSink::receive(const AudioBuffer &buffer)
{
    std::lock_guard guard(m_lock);
    if (m_converter && m_onBuffer) {
        if (auto converted = m_converter->convert(buffer))
            m_onBuffer(*converted);
        return;
    }
    if (m_bufferedFrames > kPreRollFrameLimit)
        return;
    if (auto copy = copyBuffer(buffer)) {
        const auto frames = static_cast<std::uint64_t>(copy->frameCount);
        m_bufferedFrames = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uint64_t(m_bufferedFrames) + frames, std::numeric_limits<std::uint32_t>::max()));
        m_buffered.push_back(std::move(*copy));
    }
}

void TapSink::attach(std::unique_ptr<BufferConverter> converter, Handler onBuffer)
{
    std::lock_guard guard(m_lock);
    m_converter = std::move(converter);
    m_onBuffer = std::move(onBuffer);
    if (m_converter && m_onBuffer) {
        for (const auto &held : m_buffered) {
            if (auto converted = m_converter->convert(held))
                m_onBuffer(*converted);
        }
    }
    m_buffered.clear();
    m_bufferedFrames = 0;
}

std::uint32_t TapSink::bufferedFrames() const
{
    std::lock_guard guard(m_lock);
    return m_bufferedFrames;
}

std::size_t TapSink::bufferedCount() const
{
    std::lock_guard guard(m_lock);
    return m_buffered.size();
}

}  // namespace sorvin
