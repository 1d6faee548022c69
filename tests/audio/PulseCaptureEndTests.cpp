/*
 * Records from a private PulseAudio daemon and checks that a capture which loses its source
 * reports its end exactly once. SetUp starts the daemon, asks the microphone for its format and
 * opens the stream; each test then takes away the module or the whole daemon. The loss is noticed
 * in real time, so the tests spin until the counter rises, then stop the stream to see that
 * stopping adds no second end.
 */
#include "platform/linux/audio/PulseAudioInput.h"
#include "support/PulseSession.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace sorvin;
using namespace sorvin::test;

namespace {

// A private daemon and a capture of its default microphone that counts how often it ended.
class PulseCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString whyNot;
        session = PulseSession::start(&whyNot);
        if (!session)
            GTEST_SKIP() << whyNot.toStdString();
        const AudioFormat format = input.inputFormat(QString());
        ASSERT_GT(format.sampleRate, 0);
        auto started = input.startCapture(QString(), format, 1024, [](const AudioBuffer &) {}, [this] { ++ends; });
        ASSERT_TRUE(started.ok()) << started.error().description.toStdString();
        stream = std::move(started.value());
        EXPECT_EQ(ends.load(), 0);
    }

    // Destruction runs upwards from the stream, so the counter its callback raises, the input and
    // the daemon all outlive it.
    std::unique_ptr<PulseSession> session;
    PulseAudioInput input;
    // Atomic, so that the callback may raise it from another thread while the test polls it.
    std::atomic<int> ends{0};
    std::unique_ptr<AudioCaptureStream> stream;
};

}  // namespace

// The server would move a movable stream to the speakers' monitor and record whatever plays.
TEST_F(PulseCapture, AMicrophoneRemovedWhileRecordingEndsTheStreamAndSaysSo)
{
    const auto modules = session->pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
    ASSERT_TRUE(modules);
    QString microphoneModule;
    // Short listings are tab-separated with the index first, so a line "7<tab>module-pipe-source"
    // gives "7", which unload-module accepts.
    for (const QString &line : modules->split(u'\n'))
        if (line.contains(QStringLiteral("module-pipe-source")))
            microphoneModule = line.section(u'\t', 0, 0);
    ASSERT_FALSE(microphoneModule.isEmpty()) << modules->toStdString();
    ASSERT_TRUE(session->pactl({QStringLiteral("unload-module"), microphoneModule}));

    EXPECT_TRUE(spinUntil([&] { return ends.load() > 0; })) << "the stream went on without its microphone";
    const auto outputs = session->pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
    ASSERT_TRUE(outputs);
    EXPECT_TRUE(outputs->trimmed().isEmpty()) << "still recording: " << outputs->toStdString();
    stream->stop();
    EXPECT_EQ(ends.load(), 1);
}

TEST_F(PulseCapture, ADaemonThatDiesEndsTheStreamAndSaysSo)
{
    session->stop();
    EXPECT_TRUE(spinUntil([&] { return ends.load() > 0; }));
    stream->stop();
    EXPECT_EQ(ends.load(), 1);
}
