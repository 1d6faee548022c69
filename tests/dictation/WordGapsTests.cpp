/*
 * Checks how the pause after each dictated word is measured from the recorded samples. Samples are
 * cut into frames of 320, each frame gets a level, a threshold is derived from the levels, and
 * frames above it form a voiced mask with short bursts removed. The gap after a word is the
 * longest silent run between its start and the next word's start. The tests take these stages one
 * by one, then the whole on synthetic recordings, and last the asynchronous form. Levels may also
 * be collected buffer by buffer, with the same result.
 */
#include "dictation/WordGaps.h"

#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace sorvin;

namespace {

// At this rate a frame of 320 samples lasts 20 ms, so 0.5 s of silence is 25 frames.
constexpr int kRate = 16000;

// Loud speech-like tone everywhere except the silent spans [from, to) in seconds.
std::vector<float> speechWithSilences(double seconds, const std::vector<std::pair<double, double>> &silences)
{
    std::vector<float> s(static_cast<size_t>(seconds * kRate));
    for (size_t k = 0; k < s.size(); ++k) {
        const double t = static_cast<double>(k) / kRate;
        bool silent = false;
        for (auto [from, to] : silences)
            silent = silent || (t >= from && t < to);
        // A frame holds 4.4 periods of the 220 Hz tone, so the sine's zero crossings never make a
        // whole frame look silent.
        s[k] = silent ? 0.0f : static_cast<float>(0.5 * std::sin(2 * M_PI * 220 * t));
    }
    return s;
}

// Makes frames [first, first + count) loud inside a silence: a click or a breath.
void addBurst(std::vector<float> &s, int firstFrame, int count)
{
    // Starts on a frame boundary so that exactly `count` frames become loud. There is no bounds
    // check: the frames must lie inside `s`.
    for (int k = firstFrame * 320; k < (firstFrame + count) * 320; ++k)
        s[static_cast<size_t>(k)] = (k % 2) ? 0.5f : -0.5f;
}

// A nonzero `presetGap` lets a test tell a word that was left alone from one measured as 0.
std::vector<TimedWord> wordsAt(const std::vector<double> &starts, double presetGap = 0)
{
    std::vector<TimedWord> out;
    for (size_t i = 0; i < starts.size(); ++i)
        out.push_back({QStringLiteral("w%1").arg(i), starts[i], starts[i] + 0.3, presetGap});
    return out;
}

}  // namespace

TEST(FrameLevels, WholeFramesOnly)
{
    EXPECT_TRUE(frameLevels(std::vector<float>(319, 1.0f)).empty());
    // 700 samples are two frames and 60 left over, which give no level.
    const auto levels = frameLevels(std::vector<float>(700, 0.5f));
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_FLOAT_EQ(levels[0], 0.5f);
}

// Levels taken as the recording arrives are those of the whole recording, however it is cut.
TEST(FrameLevelMeter, GivesTheWholeRecordingsLevelsForAnyBuffers)
{
    std::vector<float> samples = speechWithSilences(1.0, {{0.3, 0.5}});
    samples.resize(samples.size() + 100, 0.25f);  // a frame left unfinished
    const std::vector<float> whole = frameLevels(samples);
    // The sizes cut frames in different ways: far below a frame, exactly one, just over one,
    // several at once, and the whole recording in one piece.
    for (std::size_t buffer : {std::size_t(1), std::size_t(7), std::size_t(320), std::size_t(333), std::size_t(1000),
                               samples.size()}) {
        SCOPED_TRACE(buffer);
        FrameLevelMeter meter;
        for (std::size_t at = 0; at < samples.size(); at += buffer)
            meter.add(samples.data() + at, std::min(buffer, samples.size() - at));
        // Compared exactly, so not even rounding may depend on where the buffers were cut.
        EXPECT_EQ(meter.levels(), whole);
    }
    EXPECT_EQ(measureWordGapsFromLevels(wordsAt({0.0, 0.6}), whole), measureWordGaps(wordsAt({0.0, 0.6}), samples));
}

TEST(Percentile, NearestIndexRoundedAwayFromZeroAndClamped)
{
    const std::vector<float> sorted{1, 2, 3, 4};
    EXPECT_EQ(percentile({}, 0.5), 0);
    EXPECT_EQ(percentile(sorted, 0.5), 3);  // 1.5 rounds to index 2
    // The index is p * (size - 1), rounded: 0.1 * 3 = 0.3 goes to index 0, and 0.9 * 3 = 2.7 to
    // index 3.
    EXPECT_EQ(percentile(sorted, 0.1), 1);
    EXPECT_EQ(percentile(sorted, 0.9), 4);
    EXPECT_EQ(percentile(sorted, 7.0), 4);
    EXPECT_EQ(percentile(sorted, -1.0), 1);
}

TEST(SilenceThreshold, SilentFloorAndBounds)
{
    EXPECT_EQ(silenceThreshold(std::vector<float>(50, 0.0f)), 0);
    // Floor 0 → 2 % of the loud level.
    std::vector<float> quietFloor(10, 0.0f);
    quietFloor.insert(quietFloor.end(), 40, 1.0f);
    EXPECT_FLOAT_EQ(silenceThreshold(quietFloor), 0.02f);
    // Noisy floor → capped at a quarter of the loud level.
    std::vector<float> noisy(10, 0.2f);
    // Four times the floor would be 0.8, above the loud level's quarter.
    noisy.insert(noisy.end(), 40, 1.0f);
    EXPECT_FLOAT_EQ(silenceThreshold(noisy), 0.25f);
    // In between: four times the floor.
    std::vector<float> mid(10, 0.05f);
    // 4 * 0.05 = 0.2 lies between the bounds 0.02 and 0.25, so neither applies.
    mid.insert(mid.end(), 40, 1.0f);
    EXPECT_FLOAT_EQ(silenceThreshold(mid), 0.2f);
}

TEST(VoicedMask, ShortBurstsAreCleared)
{
    //                        1-run     2-run          3-run
    const std::vector<float> l{0, 1, 0, 1, 1, 0, 0, 1, 1, 1, 0};
    // A voiced run needs at least three frames, 60 ms. Shorter ones join the silence around them.
    const std::vector<bool> expected{0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0};
    EXPECT_EQ(voicedMask(l, 0.5f), expected);
}

TEST(MeasureWordGaps, PauseBetweenWordsIsMeasured)
{
    const auto samples = speechWithSilences(3.0, {{0.5, 1.0}});
    const auto out = measureWordGaps(wordsAt({0.0, 1.0, 2.0}), samples);
    EXPECT_NEAR(out[0].gapAfter, 0.5, 1e-9);
    // The window from 1.0 to 2.0 is loud throughout, and the last word has no next word to end a
    // window.
    EXPECT_EQ(out[1].gapAfter, 0);
    EXPECT_EQ(out[2].gapAfter, 0);
    EXPECT_EQ(out[1].text, QStringLiteral("w1"));
    EXPECT_EQ(out[1].start, 1.0);
}

struct BurstCase {
    int frames;
    double expectedGap;
    friend void PrintTo(const BurstCase &c, std::ostream *os) { *os << c.frames << " frames"; }
};

class ClickInPause : public ::testing::TestWithParam<BurstCase> {};

TEST_P(ClickInPause, OnlyLongBurstsSplitThePause)
{
    auto samples = speechWithSilences(3.0, {{0.5, 1.0}});  // frames 25 … 49 silent
    // Bursts of one or two frames are cleared and all 25 silent frames count: 0.5 s. Three frames
    // (37 to 39) stay voiced and leave runs of 12 and 10 frames; the longer gives 12 * 0.02 = 0.24
    // s.
    addBurst(samples, 37, GetParam().frames);
    const auto out = measureWordGaps(wordsAt({0.0, 1.0, 2.0}), samples);
    EXPECT_NEAR(out[0].gapAfter, GetParam().expectedGap, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Bursts, ClickInPause,
                         ::testing::Values(BurstCase{1, 0.5}, BurstCase{2, 0.5},
                                           BurstCase{3, 0.24} /* frames 25…36 stay the longest run */));

TEST(MeasureWordGaps, InputsThatMeasureNothing)
{
    // The preset 0.7 must survive: with less than one frame, pure silence, no samples or a single
    // word, the words come back unchanged instead of with gaps of 0.
    const auto preset = wordsAt({0.0, 1.0}, 0.7);
    EXPECT_EQ(measureWordGaps(preset, std::vector<float>(319, 0.5f)), preset);
    EXPECT_EQ(measureWordGaps(preset, std::vector<float>(16000, 0.0f)), preset);
    EXPECT_EQ(measureWordGaps(preset, {}), preset);
    const auto one = wordsAt({0.0}, 0.7);
    EXPECT_EQ(measureWordGaps(one, speechWithSilences(1.0, {})), one);
}

TEST(MeasureWordGaps, WindowEdges)
{
    // 2.0 s are 100 frames, of which 75 to 99 are silent.
    const auto samples = speechWithSilences(2.0, {{1.5, 2.0}});  // ends in 25 silent frames
    // Same start: no window. Next word beyond the audio: cut at the last whole frame.
    const auto out = measureWordGaps(wordsAt({0.2, 0.2, 1.2, 9.0}), samples);
    EXPECT_EQ(out[0].gapAfter, 0);
    EXPECT_EQ(out[1].gapAfter, 0);
    EXPECT_NEAR(out[2].gapAfter, 0.5, 1e-9);
    EXPECT_EQ(out[3].gapAfter, 0);
}

TEST(MeasureWordGaps, UntrustedTimesStayInsideTheRecording)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const auto samples = speechWithSilences(2.0, {{0.5, 1.0}});
    auto words = wordsAt({0, 0, 0, 0, 0, 0, 0});
    // Converting NaN, an infinity or 1e300 to an integer is undefined in C++, so such starts
    // cannot become frame numbers unchecked.
    const double starts[] = {-inf, -5.0, nan, 0.0, 1e300, inf, nan};
    for (size_t i = 0; i < words.size(); ++i)
        words[i].start = starts[i];
    const auto out = measureWordGaps(words, samples);
    EXPECT_NEAR(out[0].gapAfter, 0.0, 1e-9);   // -inf … -5: clamped to frame 0 … 0
    EXPECT_EQ(out[1].gapAfter, 0);             // NaN next start: no window
    EXPECT_EQ(out[2].gapAfter, 0);             // NaN start: no window
    EXPECT_NEAR(out[3].gapAfter, 0.5, 1e-9);   // 0 … huge: the whole recording
    EXPECT_EQ(out[4].gapAfter, 0);             // huge … inf: past the last frame
    EXPECT_EQ(out[5].gapAfter, 0);
    EXPECT_EQ(out.back().gapAfter, 0);
}

TEST(MeasureWordGapsAsync, MeasuresOffTheMainThreadAndResumes)
{
    const auto samples = speechWithSilences(3.0, {{0.5, 1.0}});
    auto task = measureWordGapsAsync(wordsAt({0.0, 1.0, 2.0}), samples);
    // The measuring runs on a real thread, so the test waits in real time and asks for the result
    // only once the task is done.
    ASSERT_TRUE(test::spinUntil([&] { return task.isDone(); }));
    EXPECT_NEAR(task.result()[0].gapAfter, 0.5, 1e-9);

    const auto preset = wordsAt({0.0, 1.0}, 0.7);
    auto immediate = measureWordGapsAsync(preset, {});
    // Without samples there is nothing to hand to another thread, and the task is already done
    // when the call returns.
    ASSERT_TRUE(immediate.isDone());
    EXPECT_EQ(immediate.result(), preset);
}
