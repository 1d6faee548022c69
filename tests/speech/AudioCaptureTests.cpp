#include "speech/AudioCapture.h"
#include "speech/AudioInputDevice.h"
#include "speech/SpeechError.h"
#include "support/FakeAudioInput.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace sorvin;
using sorvin::test::FakeAudioInput;
using sorvin::test::VirtualClock;

namespace {

AudioFormat format(double rate, int channels)
{
    AudioFormat f;
    f.sampleRate = rate;
    f.channels = channels;
    return f;
}

// A buffer whose samples all hold its sequence number.
AudioBuffer numbered(int n, double rate = 16000, int frames = 4096)
{
    return AudioBuffer::mono(std::vector<float>(static_cast<size_t>(frames), float(n)), rate);
}

struct Outcome {
    bool done = false;
    std::optional<SpeechError::Kind> error;
    bool cancelled = false;
};

TaskHandle<void> startCapture(AudioCapture &capture, Outcome &outcome, std::optional<QString> uid = std::nullopt,
                              AudioCapture::LevelHandler onLevel = {})
{
    return spawn([&capture, &outcome, uid, onLevel]() -> Task<void> {
        try {
            co_await capture.start(uid, onLevel);
        } catch (const SpeechError &e) {
            outcome.error = e.kind();
        } catch (const CancellationError &) {
            outcome.cancelled = true;
        }
        outcome.done = true;
    });
}

class AudioCaptureTest : public ::testing::Test {
protected:
    AudioCaptureTest()
    {
        input.devices = {{"usb-mic", "USB Microphone", 1}, {"builtin", "Built-in Audio", 2}};
        input.defaultDevice = input.devices[1];
        input.formats[""] = format(16000, 1);
        input.formats["usb-mic"] = format(48000, 1);
    }
    VirtualClock clock;
    FakeAudioInput input;
};

}  // namespace

TEST_F(AudioCaptureTest, PreRollReachesTheEngineFirstThenLiveAudioWithoutGapOrReorder)
{
    AudioCapture capture(input);
    Outcome outcome;
    auto task = startCapture(capture, outcome);
    clock.runUntilIdle();
    ASSERT_TRUE(outcome.done && !outcome.error);

    // The capture thread produces throughout; the engine attaches part-way through.
    constexpr int kBuffers = 400;
    std::atomic<int> produced{0};
    std::thread producer([&] {
        for (int i = 0; i < kBuffers; ++i) {
            input.deliver(numbered(i, 16000, 256));
            produced = i + 1;
        }
    });
    while (produced < 50)
        std::this_thread::yield();
    std::vector<float> received;  // written only under the sink's lock
    capture.attach(AudioFormat::modelFormat(), [&received](const AudioBuffer &b) { received.push_back(b.planes[0][0]); });
    producer.join();

    ASSERT_EQ(received.size(), size_t(kBuffers));
    for (int i = 0; i < kBuffers; ++i)
        ASSERT_EQ(received[size_t(i)], float(i)) << "buffer " << i;
}

TEST_F(AudioCaptureTest, PreRollHoldsAboutAMinuteAt48kHzThenDrops)
{
    input.formats[""] = format(48000, 1);
    AudioCapture capture(input);
    Outcome outcome;
    auto task = startCapture(capture, outcome);
    clock.runUntilIdle();
    for (int i = 0; i < 800; ++i)
        input.deliver(numbered(i, 48000));
    // Taken while at most 2,879,999 frames are held: 704 buffers of 4096.
    EXPECT_EQ(capture.sink()->bufferedCount(), 704u);
    EXPECT_EQ(capture.sink()->bufferedFrames(), 704u * 4096u);

    int first = -1, count = 0;
    capture.attach(format(48000, 1), [&](const AudioBuffer &b) {
        if (first < 0)
            first = int(b.planes[0][0]);
        ++count;
    });
    EXPECT_EQ(first, 0);
    EXPECT_EQ(count, 704);
    EXPECT_EQ(capture.sink()->bufferedFrames(), 0u);
    input.deliver(numbered(900, 48000));
    EXPECT_EQ(count, 705);
}

TEST_F(AudioCaptureTest, NoInputDeviceAfterFourAttemptsAQuarterSecondApart)
{
    input.formats.clear();
    AudioCapture capture(input);
    Outcome outcome;
    auto task = startCapture(capture, outcome);
    clock.runUntilIdle();
    EXPECT_EQ(input.formatQueries, 1);
    for (int attempt = 2; attempt <= 4; ++attempt) {
        clock.advanceSeconds(0.249);
        EXPECT_EQ(input.formatQueries, attempt - 1);
        clock.advanceSeconds(0.001);
        EXPECT_EQ(input.formatQueries, attempt);
    }
    EXPECT_TRUE(outcome.done);
    EXPECT_EQ(outcome.error, SpeechError::Kind::noInputDevice);
    EXPECT_FALSE(capture.isRunning());
    clock.advanceSeconds(5);
    EXPECT_EQ(input.formatQueries, 4);
}

TEST_F(AudioCaptureTest, RefusedStartIsRetriedAndCanSucceed)
{
    input.failingStarts = 2;
    AudioCapture capture(input);
    Outcome outcome;
    auto task = startCapture(capture, outcome);
    clock.advanceSeconds(0.5);
    EXPECT_TRUE(outcome.done);
    EXPECT_FALSE(outcome.error);
    EXPECT_TRUE(capture.isRunning());
    EXPECT_EQ(input.startCalls.size(), 3u);
    EXPECT_EQ(input.startCalls.back().framesPerBuffer, 4096);

    input.failingStarts = 10;
    AudioCapture refused(input);
    Outcome failed;
    auto second = startCapture(refused, failed);
    clock.advanceSeconds(1);
    EXPECT_EQ(failed.error, SpeechError::Kind::other);
}

TEST_F(AudioCaptureTest, CancellationDuringTheRetryWaitStopsWithCancellation)
{
    input.formats.clear();
    AudioCapture capture(input);
    Outcome outcome;
    auto task = startCapture(capture, outcome);
    clock.runUntilIdle();
    task.cancel();
    clock.runUntilIdle();
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(input.formatQueries, 1);
    EXPECT_FALSE(capture.isRunning());
}

TEST_F(AudioCaptureTest, PreferredDeviceIsUsedOnlyWhenConnected)
{
    struct Case {
        std::optional<QString> preferred;
        QString used;
        double rate;
    };
    for (const Case &c : std::vector<Case>{{QString("usb-mic"), "usb-mic", 48000}, {QString("unplugged"), "", 16000}, {std::nullopt, "", 16000}}) {
        AudioCapture capture(input);
        Outcome outcome;
        auto task = startCapture(capture, outcome, c.preferred);
        clock.runUntilIdle();
        ASSERT_TRUE(capture.isRunning());
        EXPECT_EQ(input.startCalls.back().uid, c.used);
        EXPECT_EQ(capture.nativeFormat()->sampleRate, c.rate);
    }
}

TEST_F(AudioCaptureTest, LevelsAreReportedAndStopEndsDelivery)
{
    AudioCapture idle(input);
    idle.stop();  // never started: nothing happens
    idle.attach(AudioFormat::modelFormat(), [](const AudioBuffer &) { FAIL() << "not running"; });
    EXPECT_FALSE(input.deliver(numbered(0)));

    AudioCapture capture(input);
    std::vector<float> levels;
    Outcome outcome;
    auto task = startCapture(capture, outcome, std::nullopt, [&levels](float l) { levels.push_back(l); });
    clock.runUntilIdle();
    input.deliver(AudioBuffer::mono(std::vector<float>(4096, 0.1f)));
    input.deliver(AudioBuffer::mono(std::vector<float>(4096, 0.0f)));
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_NEAR(levels[0], 0.6f, 1e-5);
    EXPECT_EQ(levels[1], 0.0f);

    capture.stop();
    EXPECT_FALSE(capture.isRunning());
    EXPECT_FALSE(capture.sink());
    EXPECT_FALSE(input.isCapturing());
}

TEST(AudioInputDevice, ListsOnlyDevicesThatCanRecord)
{
    FakeAudioInput input;
    input.devices = {{"mic", "Microphone", 1}, {"hdmi", "HDMI Output", 0}, {"", "Nameless id", 2}, {"usb", "", 2},
                     {"usb2", "USB Headset", 2}};
    EXPECT_EQ(AudioInputDevice::availableDevices(input),
              (std::vector<AudioInputDevice>{{"mic", "Microphone"}, {"usb2", "USB Headset"}}));
    EXPECT_FALSE(AudioInputDevice::systemDefault(input));
    input.defaultDevice = input.devices[1];
    EXPECT_FALSE(AudioInputDevice::systemDefault(input));
    input.defaultDevice = input.devices[0];
    EXPECT_EQ(AudioInputDevice::systemDefault(input), (AudioInputDevice{"mic", "Microphone"}));
}

TEST_F(AudioCaptureTest, AStreamThatEndsByItselfIsReportedOnceAndNeverAfterStop)
{
    AudioCapture capture(input);
    int ends = 0;
    auto start = [&] {
        spawn([&]() -> Task<void> { co_await capture.start(std::nullopt, {}, [&] { ++ends; }); });
        clock.runUntilIdle();
        ASSERT_TRUE(capture.isRunning());
    };
    start();
    ASSERT_TRUE(input.endStream());
    clock.runUntilIdle();
    EXPECT_EQ(ends, 1);

    // The notice is on its way to the main thread when the capture is stopped and started anew.
    capture.stop();
    start();
    ASSERT_TRUE(input.endStream());
    capture.stop();
    clock.runUntilIdle();
    EXPECT_EQ(ends, 1) << "a stopped capture reported an end";
}
