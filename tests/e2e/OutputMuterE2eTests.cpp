// Output muting on a real PulseAudio daemon with a null sink, including a crash while muted.

#include "pipeline/SystemOutputMuter.h"
#include "platform/linux/system/JsonFileUserDefaults.h"
#include "platform/linux/audio/PulseOutputAudio.h"
#include "support/PulseSession.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace sorvin;
using namespace sorvin::test;

namespace {

// Each test body runs after SetUp has started a PulseSession with no microphone; a failed start is
// fatal, so the body is then skipped and pulse is never used while null.
class MuterOnPulse : public ::testing::Test {
protected:
    void SetUp() override
    {
        PulseSession::Options options;
        options.withMicrophone = false;
        QString why;
        pulse = PulseSession::start(options, &why);
        ASSERT_TRUE(pulse) << why.toStdString();
    }

    // Asks pactl instead of PulseOutputAudio, so the checks don't rest on the code under test. If
    // pactl gives no answer the result is nullopt, which equals neither true nor false, so a
    // comparison with either fails.
    std::optional<bool> sinkMuted()
    {
        const auto out = pulse->pactl({QStringLiteral("get-sink-mute"), pulse->sinkName()});
        if (!out)
            return std::nullopt;
        return out->contains(QLatin1String("yes"));
    }

    std::unique_ptr<PulseSession> pulse;
};

}  // namespace

TEST_F(MuterOnPulse, MutesTheDefaultSinkAndRestoresIt)
{
    PulseOutputAudio audio;
    MemoryUserDefaults defaults;
    SystemOutputMuter muter(audio, defaults);
    ASSERT_EQ(sinkMuted(), false);
    muter.mute();
    EXPECT_EQ(sinkMuted(), true);
    // The pending key is present just while the muter's own mute is in force; restore() removes
    // it.
    EXPECT_EQ(defaults.string(SystemOutputMuter::kPendingRestoreKey), QStringLiteral("mute"));
    muter.restore();
    EXPECT_EQ(sinkMuted(), false);
    EXPECT_FALSE(defaults.string(SystemOutputMuter::kPendingRestoreKey));
}

TEST_F(MuterOnPulse, LeavesAMuteOfTheUser)
{
    // Muted before the muter exists, so restore() must not undo a mute that mute() did not make.
    ASSERT_TRUE(pulse->pactl({QStringLiteral("set-sink-mute"), pulse->sinkName(), QStringLiteral("1")}));
    PulseOutputAudio audio;
    MemoryUserDefaults defaults;
    SystemOutputMuter muter(audio, defaults);
    muter.mute();
    muter.restore();
    EXPECT_EQ(sinkMuted(), true);
}

TEST_F(MuterOnPulse, VolumeOfTheSinkRoundTrips)
{
    PulseOutputAudio audio;
    const auto device = audio.defaultOutputDevice();
    ASSERT_TRUE(device.ok());
    ASSERT_NE(device.value(), 0u);
    ASSERT_TRUE(audio.setVolume(device.value(), 0.6f).ok());
    const auto volume = audio.volume(device.value());
    ASSERT_TRUE(volume.ok());
    // PulseAudio keeps volumes as whole numbers, so 0.6 may come back slightly off.
    EXPECT_NEAR(volume.value(), 0.6f, 0.001f);
}

TEST_F(MuterOnPulse, AKilledProcessIsUndoneAtTheNextStart)
{
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("settings.json"));
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QStringLiteral(SORVIN_MUTER_PROBE), {settings});
    // The probe prints and flushes after mute() has returned, so its line marks the moment it can
    // be killed.
    ASSERT_TRUE(probe.waitForReadyRead(10000));
    ASSERT_EQ(probe.readLine().trimmed(), QByteArray("muted"));
    ASSERT_EQ(sinkMuted(), true);
    ::kill(pid_t(probe.processId()), SIGKILL);
    ASSERT_TRUE(probe.waitForFinished(5000));
    // SIGKILL runs no destructors, so the mute outlives the probe.
    ASSERT_EQ(sinkMuted(), true);

    JsonFileUserDefaults defaults(settings);
    ASSERT_EQ(defaults.string(SystemOutputMuter::kPendingRestoreKey), QStringLiteral("mute"));
    PulseOutputAudio audio;
    // Construction alone must undo the mute: restore() is not called here.
    SystemOutputMuter next(audio, defaults);
    EXPECT_EQ(sinkMuted(), false);
    EXPECT_FALSE(defaults.string(SystemOutputMuter::kPendingRestoreKey));
    // A second reader of the file shows that the removal reached the disk, not just the first
    // object's memory.
    EXPECT_FALSE(JsonFileUserDefaults(settings).string(SystemOutputMuter::kPendingRestoreKey));
}
