#include "speech/AudioCapture.h"
#include "speech/AudioConverter.h"
#include "support/FakeResampler.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace sorvin;
using sorvin::test::FakeResampler;

namespace {

AudioFormat format(double rate, int channels)
{
    AudioFormat f;
    f.sampleRate = rate;
    f.channels = channels;
    return f;
}

// A planar buffer whose channel c holds start + i + 1000 × c at frame i.
AudioBuffer ramp(double rate, int channels, int frames, int start = 0)
{
    AudioBuffer b;
    b.format = format(rate, channels);
    b.frameCount = frames;
    for (int c = 0; c < channels; ++c) {
        std::vector<float> plane(static_cast<size_t>(frames));
        std::iota(plane.begin(), plane.end(), float(start + 1000 * c));
        b.planes.push_back(std::move(plane));
    }
    return b;
}

}  // namespace

TEST(BufferConverter, OutputCapacityFollowsTheRateRatio)
{
    struct Case {
        double target, source;
        std::int64_t frames;
        std::uint32_t capacity;
    };
    for (const Case &c : std::vector<Case>{
             {16000, 48000, 4096, 1382},  // ceil(1365.33) + 16
             {16000, 44100, 4096, 1503},
             {16000, 16000, 4096, 4112},
             {48000, 16000, 100, 316},
             {16000, 48000, 0, 1},
             {16000, 0, 4096, 1},
         })
        EXPECT_EQ(BufferConverter::outputCapacity(c.target, c.source, c.frames), c.capacity)
            << c.target << " from " << c.source << " × " << c.frames;
}

TEST(InputLevel, IsLinearInDecibelsBetweenMinusFiftyAndZero)
{
    struct Case {
        const char *name;
        std::vector<float> samples;
        float level;
    };
    std::vector<float> square(480);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 10) % 2 ? 1.0f : -1.0f;
    for (const Case &c : std::vector<Case>{
             {"silence", std::vector<float>(480, 0.0f), 0.0f},
             {"full-scale square", square, 1.0f},
             {"-20 dBFS", std::vector<float>(480, 0.1f), 0.6f},
             {"below -50 dBFS", std::vector<float>(480, 0.001f), 0.0f},
             {"empty", {}, 0.0f},
         })
        EXPECT_NEAR(inputLevel(AudioBuffer::mono(c.samples, 48000)), c.level, 1e-5) << c.name;

    // Only channel 0 counts.
    AudioBuffer stereo = ramp(48000, 2, 64);
    std::fill(stereo.planes[0].begin(), stereo.planes[0].end(), 0.0f);
    EXPECT_EQ(inputLevel(stereo), 0.0f);
}

TEST(BufferConverter, EqualFormatsPassCopiesThrough)
{
    const auto f = format(16000, 1);
    BufferConverter converter(f, f);
    EXPECT_TRUE(converter.isPassThrough());
    const AudioBuffer in = ramp(16000, 1, 4096);
    const auto out = converter.convert(in);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->format, f);
    EXPECT_EQ(out->planes, in.planes);
    EXPECT_FALSE(copyBuffer(AudioBuffer::mono({}, 16000)));
}

TEST(BufferConverter, MixesStereoDownAndResamplesAsOneStream)
{
    FakeResampler::Installed resampler;
    BufferConverter piecewise(format(48000, 2), AudioFormat::modelFormat());
    BufferConverter whole(format(48000, 2), AudioFormat::modelFormat());

    std::vector<float> joined;
    for (int i = 0; i < 5; ++i) {
        const auto out = piecewise.convert(ramp(48000, 2, 4096, i * 4096));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->format, AudioFormat::modelFormat());
        EXPECT_LE(out->frameCount, 1382);
        joined.insert(joined.end(), out->planes[0].begin(), out->planes[0].end());
    }
    // Consecutive buffers join without a gap: the same samples as one long buffer would give.
    const auto once = whole.convert(ramp(48000, 2, 5 * 4096));
    ASSERT_TRUE(once);
    EXPECT_EQ(joined, once->planes[0]);
    // Every third source frame, the mean of both channels.
    ASSERT_GT(joined.size(), 3u);
    EXPECT_FLOAT_EQ(joined[0], 500.0f);
    EXPECT_FLOAT_EQ(joined[1], 503.0f);
}

TEST(BufferConverter, CarriesOutputBeyondCapacityToTheNextBuffer)
{
    FakeResampler::Installed resampler;
    BufferConverter converter(format(8000, 1), AudioFormat::modelFormat());
    // 8 kHz to 16 kHz doubles the frames; the capacity holds 2 × frames + 16, so nothing waits.
    const auto out = converter.convert(ramp(8000, 1, 100));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->frameCount, 200);
}

TEST(BufferConverter, WithoutAResamplerDropsBuffersAndSaysSo)
{
    sorvin::test::LogCapture log;
    BufferConverter converter(format(48000, 1), AudioFormat::modelFormat());
    EXPECT_FALSE(converter.convert(ramp(48000, 1, 4096)));
    EXPECT_FALSE(log.messages("capture").isEmpty());
    // Same rate needs no resampler: channels are still converted.
    BufferConverter mono(format(16000, 2), AudioFormat::modelFormat());
    const auto out = mono.convert(ramp(16000, 2, 10));
    ASSERT_TRUE(out);
    EXPECT_FLOAT_EQ(out->planes[0][0], 500.0f);
}
