#include "platform/linux/PulseAudioInput.h"
#include "support/Prerequisite.h"
#include "support/PulseSession.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace sorvin;
using namespace sorvin::test;

// The server would move a movable stream to the speakers' monitor and record whatever plays.
TEST(PulseCapture, AMicrophoneRemovedWhileRecordingEndsTheStreamAndSaysSo)
{
    QString whyNot;
    auto session = PulseSession::start(&whyNot);
    if (!session)
        GTEST_SKIP() << whyNot.toStdString();
    PulseAudioInput input;
    const AudioFormat format = input.inputFormat(QString());
    ASSERT_GT(format.sampleRate, 0);
    std::atomic<int> ends{0};
    auto stream = input.startCapture(QString(), format, 1024, [](const AudioBuffer &) {}, [&] { ++ends; });
    ASSERT_TRUE(stream.ok()) << stream.error().description.toStdString();

    const auto modules = session->pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
    ASSERT_TRUE(modules);
    QString microphoneModule;
    for (const QString &line : modules->split(u'\n'))
        if (line.contains(QStringLiteral("module-pipe-source")))
            microphoneModule = line.section(u'\t', 0, 0);
    ASSERT_FALSE(microphoneModule.isEmpty()) << modules->toStdString();
    ASSERT_TRUE(session->pactl({QStringLiteral("unload-module"), microphoneModule}));

    EXPECT_TRUE(spinUntil([&] { return ends.load() > 0; })) << "the stream went on without its microphone";
    const auto outputs = session->pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
    ASSERT_TRUE(outputs);
    EXPECT_TRUE(outputs->trimmed().isEmpty()) << "still recording: " << outputs->toStdString();
    stream.value()->stop();
    EXPECT_EQ(ends.load(), 1);
}

TEST(PulseCapture, ADaemonThatDiesEndsTheStreamAndSaysSo)
{
    QString whyNot;
    auto session = PulseSession::start(&whyNot);
    if (!session)
        SORVIN_MISSING_PREREQUISITE() << whyNot.toStdString();
    PulseAudioInput input;
    const AudioFormat format = input.inputFormat(QString());
    ASSERT_GT(format.sampleRate, 0);
    std::atomic<int> ends{0};
    auto stream = input.startCapture(QString(), format, 1024, [](const AudioBuffer &) {}, [&] { ++ends; });
    ASSERT_TRUE(stream.ok()) << stream.error().description.toStdString();
    EXPECT_EQ(ends.load(), 0);

    session->stop();
    EXPECT_TRUE(spinUntil([&] { return ends.load() > 0; }));
    stream.value()->stop();
    EXPECT_EQ(ends.load(), 1);
}
