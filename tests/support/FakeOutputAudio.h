#pragma once

#include "platform/MainQueue.h"
#include "platform/OutputAudio.h"

#include <map>

namespace sorvin::test {

// Output devices in memory; any step can be made to fail.
class FakeOutputAudio final : public OutputAudio {
public:
    struct Device {
        bool hasMute = true;
        bool muteSettable = true;
        bool muted = false;
        bool hasVolume = true;
        bool volumeSettable = true;
        float volume = 0.5f;
        bool failReads = false;
        bool failWrites = false;
    };

    Result<OutputDeviceId> defaultOutputDevice() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        if (failDefault)
            return fail();
        return defaultDevice;
    }
    Result<bool> isMuteSettable(OutputDeviceId id) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        auto *d = find(id);
        if (!d || !d->hasMute)
            return fail();
        return d->muteSettable;
    }
    Result<bool> isMuted(OutputDeviceId id) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        auto *d = find(id);
        if (!d || !d->hasMute || d->failReads)
            return fail();
        return d->muted;
    }
    Status setMuted(OutputDeviceId id, bool muted) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        ++writes;
        auto *d = find(id);
        if (!d || !d->hasMute || !d->muteSettable || d->failWrites)
            return fail();
        d->muted = muted;
        return {};
    }
    Result<bool> isVolumeSettable(OutputDeviceId id) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        auto *d = find(id);
        if (!d || !d->hasVolume)
            return fail();
        return d->volumeSettable;
    }
    Result<float> volume(OutputDeviceId id) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        auto *d = find(id);
        if (!d || !d->hasVolume || d->failReads)
            return fail();
        return d->volume;
    }
    Status setVolume(OutputDeviceId id, float volume) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        ++writes;
        auto *d = find(id);
        if (!d || !d->hasVolume || !d->volumeSettable || d->failWrites)
            return fail();
        d->volume = volume;
        return {};
    }

    std::map<OutputDeviceId, Device> devices{{1, Device{}}};
    OutputDeviceId defaultDevice = 1;
    bool failDefault = false;
    int writes = 0;

private:
    static Error fail() { return Error::make(QStringLiteral("no such property"), QStringLiteral("audio"), 1); }
    Device *find(OutputDeviceId id)
    {
        auto it = devices.find(id);
        return it == devices.end() ? nullptr : &it->second;
    }
};

}  // namespace sorvin::test
