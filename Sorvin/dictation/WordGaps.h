#pragma once

// Measures the pause after every timed word from the recording itself: 20 ms frames, a silence
// threshold from the recording's own loudness spread, and the longest silent run between words.

#include "dictation/Transcript.h"
#include "platform/Task.h"

#include <cstddef>
#include <vector>

namespace sorvin {

constexpr int kWordGapFrameSamples = 320;      // 20 ms at 16 kHz
constexpr double kWordGapFrameSeconds = 0.02;

// RMS of every whole 320-sample frame; trailing samples that do not fill a frame are ignored.
std::vector<float> frameLevels(const std::vector<float> &samples);
// The element nearest to fraction · (count − 1) of an ascending list; 0 for an empty list.
float percentile(const std::vector<float> &sorted, double fraction);
// 0 for a silent recording.
float silenceThreshold(const std::vector<float> &levels);
// Voiced frames, with runs of one or two voiced frames (clicks, breaths) cleared.
std::vector<bool> voicedMask(const std::vector<float> &levels, float threshold);
// The words with gapAfter set; text, start and end are never changed.
std::vector<TimedWord> measureWordGaps(const std::vector<TimedWord> &words, const std::vector<float> &samples);
// The same from the recording's frameLevels.
std::vector<TimedWord> measureWordGapsFromLevels(const std::vector<TimedWord> &words, const std::vector<float> &levels);

// frameLevels of a recording taken as it arrives, in buffers of any length: the same levels as
// of the whole recording, without keeping its samples. One thread at a time.
class FrameLevelMeter {
public:
    void add(const float *samples, std::size_t count);
    const std::vector<float> &levels() const { return m_levels; }

private:
    std::vector<float> m_levels;
    std::vector<float> m_partial;  // the samples of a frame not yet whole
};
// The same, measured on a worker thread; the caller resumes on the main thread.
Task<std::vector<TimedWord>> measureWordGapsAsync(std::vector<TimedWord> words, std::vector<float> samples);

}  // namespace sorvin
