#include "speech/SampleAccumulator.h"

#include <gtest/gtest.h>

using namespace sorvin;

namespace {

AudioBuffer monoOf(std::size_t frames, float value = 0.5f)
{
    return AudioBuffer::mono(std::vector<float>(frames, value));
}

}  // namespace

// 14,400,000 samples are 15 minutes: the buffer that reaches the limit is still taken whole, the
// next one is dropped.
TEST(SampleAccumulator, KeepsFifteenMinutesAndAtMostOneBufferMore)
{
    SampleAccumulator acc;
    const std::size_t chunk = 1'440'000;
    for (int i = 0; i < 9; ++i)
        acc.append(monoOf(chunk));
    acc.append(monoOf(chunk - 1));
    EXPECT_EQ(acc.count(), SampleAccumulator::kLimit - 1);
    acc.append(monoOf(1000));  // 14,399,999 held: taken
    EXPECT_EQ(acc.count(), SampleAccumulator::kLimit + 999);
    acc.append(monoOf(1000));  // over the limit: dropped
    EXPECT_EQ(acc.count(), SampleAccumulator::kLimit + 999);
    EXPECT_EQ(acc.take().size(), SampleAccumulator::kLimit + 999);
    EXPECT_EQ(acc.count(), 0u);
}

TEST(SampleAccumulator, IgnoresBuffersWithoutFloatSamplesOrFrames)
{
    SampleAccumulator acc;
    AudioBuffer integer = monoOf(10);
    integer.format.sampleFormat = SampleFormat::int16;
    acc.append(integer);
    AudioBuffer noFrames = monoOf(10);
    noFrames.frameCount = 0;
    acc.append(noFrames);
    AudioBuffer noPlanes;
    noPlanes.frameCount = 10;
    acc.append(noPlanes);
    EXPECT_EQ(acc.count(), 0u);

    // A buffer that claims more frames than its channel holds gives only what it holds.
    AudioBuffer overstated = monoOf(4, 0.25f);
    overstated.frameCount = 400;
    acc.append(overstated);
    EXPECT_EQ(acc.take(), std::vector<float>(4, 0.25f));
}

TEST(SampleAccumulator, KeepsArrivalOrderAndClears)
{
    SampleAccumulator acc;
    acc.append(AudioBuffer::mono({1, 2}));
    acc.append(AudioBuffer::mono({3}));
    EXPECT_EQ(acc.take(), (std::vector<float>{1, 2, 3}));
    acc.append(AudioBuffer::mono({4}));
    acc.clear();
    EXPECT_TRUE(acc.take().empty());
}

// A listener sees exactly what taking the samples would give: those kept before it came, then
// every buffer kept, and nothing past the limit or after the samples are taken or dropped.
TEST(SampleAccumulator, ItsListenerSeesWhatItKeeps)
{
    SampleAccumulator acc;
    std::vector<float> heard;
    auto listen = [&heard](const float *samples, std::size_t count) { heard.insert(heard.end(), samples, samples + count); };
    acc.append(AudioBuffer::mono({1, 2}));
    acc.setListener(listen);
    acc.append(AudioBuffer::mono({3}));
    EXPECT_EQ(heard, acc.take());
    acc.append(AudioBuffer::mono({4}));
    EXPECT_EQ(heard, (std::vector<float>{1, 2, 3}));

    heard.clear();
    acc.clear();
    acc.setListener(listen);
    acc.clear();
    acc.append(AudioBuffer::mono({5}));
    EXPECT_TRUE(heard.empty());

    acc.clear();
    acc.setListener(listen);
    acc.append(monoOf(SampleAccumulator::kLimit - 1));
    acc.append(monoOf(10));  // taken: the last one may carry the total past the limit
    acc.append(monoOf(10));  // dropped
    EXPECT_EQ(heard.size(), SampleAccumulator::kLimit + 9);
}
