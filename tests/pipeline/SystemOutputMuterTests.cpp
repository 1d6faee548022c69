#include "pipeline/SystemOutputMuter.h"
#include "support/FakeOutputAudio.h"

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;

namespace {

const QString kKey = QStringLiteral("outputMuterPendingRestore");

std::optional<QString> record(MemoryUserDefaults &d) { return d.string(kKey); }

}  // namespace

TEST(SystemOutputMuter, MutesAndRestoresTheSwitch)
{
    FakeOutputAudio audio;
    MemoryUserDefaults defaults;
    SystemOutputMuter muter(audio, defaults);
    muter.mute();
    EXPECT_TRUE(audio.devices[1].muted);
    EXPECT_EQ(record(defaults), QStringLiteral("mute"));
    EXPECT_EQ(audio.devices[1].volume, 0.5f);

    muter.mute();  // does not stack
    muter.restore();
    EXPECT_FALSE(audio.devices[1].muted);
    EXPECT_EQ(record(defaults), std::nullopt);

    const int writes = audio.writes;
    muter.restore();  // nothing pending
    EXPECT_EQ(audio.writes, writes);
}

TEST(SystemOutputMuter, LeavesAUserMuteAlone)
{
    FakeOutputAudio audio;
    audio.devices[1].muted = true;
    MemoryUserDefaults defaults;
    SystemOutputMuter muter(audio, defaults);
    muter.mute();
    muter.restore();
    EXPECT_TRUE(audio.devices[1].muted);
    EXPECT_EQ(audio.devices[1].volume, 0.5f);  // the volume is not tried either
    EXPECT_EQ(record(defaults), std::nullopt);
}

TEST(SystemOutputMuter, FallsBackToTheVolume)
{
    FakeOutputAudio audio;
    audio.devices[1].hasMute = false;
    audio.devices[1].volume = 0.6f;
    MemoryUserDefaults defaults;
    SystemOutputMuter muter(audio, defaults);
    muter.mute();
    EXPECT_EQ(audio.devices[1].volume, 0.0f);
    EXPECT_EQ(record(defaults), QStringLiteral("0.6"));
    muter.restore();
    EXPECT_EQ(audio.devices[1].volume, 0.6f);
}

struct NoChangeCase {
    const char *name;
    std::function<void(FakeOutputAudio &)> script;
};

class SystemOutputMuterNoChange : public ::testing::TestWithParam<NoChangeCase> {};

TEST_P(SystemOutputMuterNoChange, RecordsNothing)
{
    FakeOutputAudio audio;
    GetParam().script(audio);
    MemoryUserDefaults defaults;
    SystemOutputMuter muter(audio, defaults);
    const auto before = audio.devices;
    muter.mute();
    EXPECT_FALSE(muter.isRestorePending());
    EXPECT_EQ(record(defaults), std::nullopt);
    for (const auto &[id, d] : before) {
        EXPECT_EQ(audio.devices[id].muted, d.muted);
        EXPECT_EQ(audio.devices[id].volume, d.volume);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemOutputMuterNoChange,
    ::testing::Values(
        NoChangeCase{"noDefaultDevice", [](auto &a) { a.defaultDevice = 0; }},
        NoChangeCase{"defaultUnreadable", [](auto &a) { a.failDefault = true; }},
        NoChangeCase{"nothingSettable",
                     [](auto &a) {
                         a.devices[1].muteSettable = false;
                         a.devices[1].volumeSettable = false;
                     }},
        NoChangeCase{"silentVolume",
                     [](auto &a) {
                         a.devices[1].hasMute = false;
                         a.devices[1].volume = 0.0f;
                     }},
        NoChangeCase{"muteWriteFails", [](auto &a) { a.devices[1].failWrites = true; }},
        NoChangeCase{"muteReadFails", [](auto &a) { a.devices[1].failReads = true; }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SystemOutputMuter, RestoresTheDeviceThatWasMuted)
{
    FakeOutputAudio audio;
    audio.devices[2] = FakeOutputAudio::Device{};
    MemoryUserDefaults defaults;
    SystemOutputMuter muter(audio, defaults);
    muter.mute();
    audio.defaultDevice = 2;  // headphones plugged in meanwhile
    muter.restore();
    EXPECT_FALSE(audio.devices[1].muted);
    EXPECT_FALSE(audio.devices[2].muted);
    EXPECT_EQ(audio.writes, 2);
}

struct RecoveryCase {
    const char *name;
    const char *record;
    bool muted;
    float volume;
};

class SystemOutputMuterRecovery : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(SystemOutputMuterRecovery, UndoesWhatACrashLeftOnce)
{
    FakeOutputAudio audio;
    audio.devices[1].muted = true;
    audio.devices[1].volume = 0.0f;
    MemoryUserDefaults defaults;
    defaults.set(kKey, QString::fromUtf8(GetParam().record));
    SystemOutputMuter muter(audio, defaults);
    EXPECT_EQ(record(defaults), std::nullopt);
    EXPECT_EQ(audio.devices[1].muted, GetParam().muted);
    EXPECT_EQ(audio.devices[1].volume, GetParam().volume);
    EXPECT_FALSE(muter.isRestorePending());
}

INSTANTIATE_TEST_SUITE_P(Cases, SystemOutputMuterRecovery,
                         ::testing::Values(RecoveryCase{"mute", "mute", false, 0.0f},
                                           RecoveryCase{"volume", "0.75", true, 0.75f},
                                           RecoveryCase{"one", "1", true, 1.0f},
                                           RecoveryCase{"zero", "0", true, 0.0f},
                                           RecoveryCase{"negative", "-0.5", true, 0.0f},
                                           RecoveryCase{"aboveOne", "1.5", true, 0.0f},
                                           RecoveryCase{"infinite", "inf", true, 0.0f},
                                           RecoveryCase{"nan", "nan", true, 0.0f},
                                           RecoveryCase{"leadingSpace", " 0.5", true, 0.0f},
                                           RecoveryCase{"trailingJunk", "0.5x", true, 0.0f},
                                           RecoveryCase{"plusSign", "+0.5", true, 0.0f},
                                           RecoveryCase{"commaDecimal", "0,5", true, 0.0f},
                                           RecoveryCase{"garbage", "loud", true, 0.0f}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SystemOutputMuter, RecoveryWithoutADeviceDropsTheRecord)
{
    FakeOutputAudio audio;
    audio.defaultDevice = 0;
    MemoryUserDefaults defaults;
    defaults.set(kKey, QStringLiteral("mute"));
    SystemOutputMuter muter(audio, defaults);
    EXPECT_EQ(record(defaults), std::nullopt);
    EXPECT_EQ(audio.writes, 0);
}

TEST(SystemOutputMuter, VolumeRecordIsTheShortestRoundTrip)
{
    for (float v : {0.75f, 0.6f, 0.1f, 1.0f, 0.33333334f, 1e-7f}) {
        const QString text = SystemOutputMuter::volumeRecord(v);
        EXPECT_EQ(SystemOutputMuter::parseVolumeRecord(text), v) << text.toStdString();
    }
    EXPECT_EQ(SystemOutputMuter::volumeRecord(0.75f), QStringLiteral("0.75"));
}
