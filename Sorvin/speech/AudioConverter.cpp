#include "speech/AudioConverter.h"

#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvin {

namespace {

const Logger kLog("capture");

bool wellFormed(const AudioBuffer &b)
{
    if (b.frameCount <= 0 || b.format.channels <= 0)
        return false;
    const auto frames = static_cast<std::size_t>(b.frameCount);
    const auto channels = static_cast<std::size_t>(b.format.channels);
    if (b.format.interleaved)
        return b.planes.size() == 1 && b.planes[0].size() >= frames * channels;
    if (b.planes.size() != channels)
        return false;
    return std::all_of(b.planes.begin(), b.planes.end(), [&](const auto &p) { return p.size() >= frames; });
}

float sampleAt(const AudioBuffer &b, std::size_t frame, int channel)
{
    if (b.format.interleaved)
        return b.planes[0][frame * static_cast<std::size_t>(b.format.channels) + static_cast<std::size_t>(channel)];
    return b.planes[static_cast<std::size_t>(channel)][frame];
}

}  // namespace

std::optional<AudioBuffer> copyBuffer(const AudioBuffer &buffer)
{
    if (!wellFormed(buffer))
        return std::nullopt;
    AudioBuffer copy;
    copy.format = buffer.format;
    copy.frameCount = buffer.frameCount;
    const auto perPlane = static_cast<std::size_t>(buffer.frameCount)
        * static_cast<std::size_t>(buffer.format.interleaved ? buffer.format.channels : 1);
    copy.planes.reserve(buffer.planes.size());
    for (const auto &plane : buffer.planes)
        copy.planes.emplace_back(plane.begin(), plane.begin() + static_cast<std::ptrdiff_t>(perPlane));
    return copy;
}

std::uint32_t BufferConverter::outputCapacity(double targetRate, double sourceRate, std::int64_t frames)
{
    if (!(sourceRate > 0) || frames <= 0)
        return 1;
    const double want = std::ceil(targetRate / sourceRate * static_cast<double>(frames)) + 16.0;
    const double limit = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
    return static_cast<std::uint32_t>(std::clamp(want, 1.0, limit));
}

BufferConverter::BufferConverter(const AudioFormat &source, const AudioFormat &target)
    : m_source(source), m_target(target), m_passThrough(source == target)
{
    if (m_passThrough || source.sampleRate == target.sampleRate)
        return;
    m_resampler = Resampler::make(source.sampleRate, target.sampleRate, target.channels);
    if (!m_resampler)
        kLog.error("no resampler from %.0f Hz to %.0f Hz; capture buffers are dropped", source.sampleRate, target.sampleRate);
}

std::optional<AudioBuffer> BufferConverter::convert(const AudioBuffer &input)
{
    if (m_passThrough)
        return copyBuffer(input);
    if (!wellFormed(input) || m_target.channels <= 0 || !(m_target.sampleRate > 0))
        return std::nullopt;
    const bool resample = input.format.sampleRate != m_target.sampleRate;
    if (resample && !m_resampler)
        return std::nullopt;

    // Channels first, at the source rate: a mono target hears every source channel.
    const auto frames = static_cast<std::size_t>(input.frameCount);
    const int inChannels = input.format.channels;
    const int outChannels = m_target.channels;
    m_mixed.resize(frames * static_cast<std::size_t>(outChannels));
    for (std::size_t f = 0; f < frames; ++f) {
        if (outChannels == 1 && inChannels > 1) {
            float sum = 0;
            for (int c = 0; c < inChannels; ++c)
                sum += sampleAt(input, f, c);
            m_mixed[f] = sum / static_cast<float>(inChannels);
        } else {
            for (int c = 0; c < outChannels; ++c)
                m_mixed[f * static_cast<std::size_t>(outChannels) + static_cast<std::size_t>(c)] =
                    sampleAt(input, f, std::min(c, inChannels - 1));
        }
    }

    std::vector<float> produced = std::move(m_pending);
    m_pending.clear();
    if (resample) {
        if (!m_resampler->process(m_mixed.data(), frames, produced))
            return std::nullopt;
    } else {
        produced.insert(produced.end(), m_mixed.begin(), m_mixed.end());
    }

    const auto capacity = static_cast<std::size_t>(outputCapacity(m_target.sampleRate, input.format.sampleRate, input.frameCount));
    std::size_t outFrames = produced.size() / static_cast<std::size_t>(outChannels);
    if (outFrames > capacity) {
        m_pending.assign(produced.begin() + static_cast<std::ptrdiff_t>(capacity * static_cast<std::size_t>(outChannels)), produced.end());
        produced.resize(capacity * static_cast<std::size_t>(outChannels));
        outFrames = capacity;
    }
    if (outFrames == 0)
        return std::nullopt;

    AudioBuffer out;
    out.format = m_target;
    out.frameCount = static_cast<std::int64_t>(outFrames);
    if (m_target.interleaved || outChannels == 1) {
        out.planes.push_back(std::move(produced));
    } else {
        out.planes.assign(static_cast<std::size_t>(outChannels), std::vector<float>(outFrames));
        for (std::size_t f = 0; f < outFrames; ++f)
            for (int c = 0; c < outChannels; ++c)
                out.planes[static_cast<std::size_t>(c)][f] = produced[f * static_cast<std::size_t>(outChannels) + static_cast<std::size_t>(c)];
    }
    return out;
}

}  // namespace sorvin
