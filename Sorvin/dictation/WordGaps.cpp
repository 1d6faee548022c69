/*
 * Works out how long the speaker was silent after each word by looking at the recording's loudness
 * instead of the engine's word ends. Samples become one level per frame, the levels yield a
 * threshold and a voiced mask, and the longest unvoiced run between two word starts becomes
 * gapAfter. FrameLevelMeter builds the same levels piece by piece, for use with
 * measureWordGapsFromLevels. Where no threshold can be found, the words come back as they were.
 */
#include "dictation/WordGaps.h"

#include <algorithm>
#include <cmath>

namespace sorvin {

namespace {

// Seconds to a frame number within 0 … frameCount. Engine timings are not trusted: negative,
// huge, infinite or NaN times land on the nearest valid frame instead of indexing out of range.
long long clampedFrame(double frames, long long frameCount)
{
    if (std::isnan(frames) || frames <= 0)
        return 0;
    if (frames >= static_cast<double>(frameCount))
        return frameCount;
    return static_cast<long long>(frames);
}

float frameLevel(const float *x)
{
    double sum = 0;
    for (int k = 0; k < kWordGapFrameSamples; ++k)
        sum += static_cast<double>(x[k]) * x[k];
    return static_cast<float>(std::sqrt(sum / kWordGapFrameSamples));
}

}  // namespace

std::vector<float> frameLevels(const std::vector<float> &samples)
{
    const size_t frames = samples.size() / kWordGapFrameSamples;
    std::vector<float> levels(frames);
    for (size_t f = 0; f < frames; ++f)
        levels[f] = frameLevel(samples.data() + f * kWordGapFrameSamples);
    return levels;
}

// Tops up the unfinished frame first, then reads whole frames straight from the buffer and keeps
// the rest. Buffers of 500 and 200 samples give one level and 180 kept samples, then a second
// level and 60 kept. Keeping m_partial shorter than a frame is what makes the levels independent
// of buffer sizes.
void FrameLevelMeter::add(const float *samples, std::size_t count)
{
    const std::size_t frame = kWordGapFrameSamples;
    std::size_t at = 0;
    if (!m_partial.empty()) {
        const std::size_t taken = std::min(count, frame - m_partial.size());
        m_partial.insert(m_partial.end(), samples, samples + taken);
        at = taken;
        if (m_partial.size() < frame)
            return;
        m_levels.push_back(frameLevel(m_partial.data()));
        m_partial.clear();
    }
    for (; at + frame <= count; at += frame)
        m_levels.push_back(frameLevel(samples + at));
    m_partial.assign(samples + at, samples + count);
}

float percentile(const std::vector<float> &sorted, double fraction)
{
    if (sorted.empty())
        return 0;
    const double last = static_cast<double>(sorted.size() - 1);
    // For 11 elements and a fraction of 0.1 the index is round(0.1 · 10) = 1. The clamp keeps
    // fractions outside 0 … 1 within the list.
    const double index = std::clamp(std::round(fraction * last), 0.0, last);
    return sorted[static_cast<size_t>(index)];
}

float silenceThreshold(const std::vector<float> &levels)
{
    std::vector<float> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    const float p10 = percentile(sorted, 0.1);
    const float p90 = percentile(sorted, 0.9);
    if (!(p90 > 0))
        return 0;
    // Four times the quiet level, but at least 2 % and at most 25 % of the loud level. With p10 =
    // 0.01 and p90 = 0.2 this gives 0.04; with p10 = 0.03 the cap holds it at 0.05, so a noisy
    // background cannot swallow the speech.
    return std::min(0.25f * p90, std::max(4 * p10, 0.02f * p90));
}

std::vector<bool> voicedMask(const std::vector<float> &levels, float threshold)
{
    const size_t n = levels.size();
    std::vector<bool> mask(n);
    for (size_t k = 0; k < n; ++k)
        mask[k] = levels[k] >= threshold;
    size_t k = 0;
    while (k < n) {
        if (!mask[k]) {
            ++k;
            continue;
        }
        size_t end = k;
        while (end < n && mask[end])
            ++end;
        // Three frames, 60 ms, is the shortest run that stays voiced; a shorter click would
        // otherwise cut one pause into two.
        if (end - k <= 2)
            std::fill(mask.begin() + static_cast<long>(k), mask.begin() + static_cast<long>(end), false);
        k = end;
    }
    return mask;
}

std::vector<TimedWord> measureWordGaps(const std::vector<TimedWord> &words, const std::vector<float> &samples)
{
    if (words.size() < 2 || samples.empty())
        return words;
    return measureWordGapsFromLevels(words, frameLevels(samples));
}

std::vector<TimedWord> measureWordGapsFromLevels(const std::vector<TimedWord> &words, const std::vector<float> &levels)
{
    if (words.size() < 2 || levels.empty())
        return words;
    const float threshold = silenceThreshold(levels);
    // A zero threshold would mark all frames as voiced and overwrite each gap with 0, so the
    // existing gaps are kept instead.
    if (!(threshold > 0))
        return words;
    const auto mask = voicedMask(levels, threshold);
    const auto frameCount = static_cast<long long>(levels.size());

    std::vector<TimedWord> out = words;
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        const double start = out[i].start;
        const double end = out[i + 1].start;
        double gap = 0;
        if (start < end) {  // false for NaN as well
            // Rounds outwards so that partly covered frames count: 0.05 s to 0.13 s covers frames
            // 2 to 6.
            const long long first = clampedFrame(std::trunc(start / kWordGapFrameSeconds), frameCount);
            const long long last = clampedFrame(std::ceil(end / kWordGapFrameSeconds), frameCount);
            long long longest = 0;
            long long run = 0;
            for (long long f = first; f < last; ++f) {
                // The span also holds the word itself, so the longest run is taken and not the
                // sum: two silent, three voiced and three silent frames give 3, or 0.06 s.
                run = mask[static_cast<size_t>(f)] ? 0 : run + 1;
                longest = std::max(longest, run);
            }
            gap = kWordGapFrameSeconds * static_cast<double>(longest);
        }
        out[i].gapAfter = gap;
    }
    // The last word has no next start to measure to.
    out.back().gapAfter = 0;
    return out;
}

Task<std::vector<TimedWord>> measureWordGapsAsync(std::vector<TimedWord> words, std::vector<float> samples)
{
    if (words.empty() || samples.empty())
        co_return words;
    // Named, not a temporary inside the co_await: GCC 12 destroys such a temporary argument twice.
    auto measure = [words = std::move(words), samples = std::move(samples)] { return measureWordGaps(words, samples); };
    std::vector<TimedWord> measured = co_await runOnWorker(std::move(measure));
    co_return measured;
}

}  // namespace sorvin
