/*
 * Collects the sound of a dictation under one lock, shared by the thread that appends and the one
 * that takes. Each kept buffer is stored and then shown to the listener, until take() or clear()
 * empties both.
 */
#include "speech/SampleAccumulator.h"

#include <algorithm>
#include <utility>

namespace sorvin {

void SampleAccumulator::append(const AudioBuffer &buffer)
{
    if (buffer.format.sampleFormat != SampleFormat::float32 || buffer.planes.empty() || buffer.frameCount <= 0)
        return;
    const std::vector<float> &channel = buffer.planes.front();
    // A buffer that claims more frames than it holds gives only what it holds.
    const std::size_t frames = std::min(std::size_t(buffer.frameCount), channel.size());
    std::lock_guard lock(m_lock);
    if (m_samples.size() >= kLimit)
        return;
    m_samples.insert(m_samples.end(), channel.begin(), channel.begin() + std::ptrdiff_t(frames));
    // The lock is held and is not recursive, so a listener that called back into the accumulator
    // would deadlock.
    if (m_listener)
        m_listener(channel.data(), frames);
}

void SampleAccumulator::setListener(Listener listener)
{
    std::lock_guard lock(m_lock);
    m_listener = std::move(listener);
    // Replaying under the same lock keeps append() from slipping a buffer in between or delivering
    // one twice.
    if (m_listener && !m_samples.empty())
        m_listener(m_samples.data(), m_samples.size());
}

std::vector<float> SampleAccumulator::take()
{
    std::vector<float> taken;
    // Declared before the guard, so the old listener is destroyed after the lock is released.
    Listener gone;
    std::lock_guard lock(m_lock);
    std::swap(taken, m_samples);
    std::swap(gone, m_listener);
    return taken;
}

void SampleAccumulator::clear()
{
    std::vector<float> dropped;
    Listener gone;
    {
        std::lock_guard lock(m_lock);
        std::swap(dropped, m_samples);
        std::swap(gone, m_listener);
    }
}

std::size_t SampleAccumulator::count() const
{
    std::lock_guard lock(m_lock);
    return m_samples.size();
}

}  // namespace sorvin
