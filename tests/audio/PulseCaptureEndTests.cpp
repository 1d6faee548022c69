#include "platform/linux/PulseAudioInput.h"
#include "support/Prerequisite.h"
#include "support/PulseSession.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace sorvin;
using namespace sorvin::test;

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
