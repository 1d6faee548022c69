#pragma once

#include "platform/AudioInput.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace sorvin::test {

// An audio input whose devices, formats and start failures the test sets, and whose capture
// buffers the test delivers itself (from whichever thread it likes) with deliver().
class FakeAudioInput final : public AudioInput {
public:
    struct StartCall {
        QString uid;
        AudioFormat format;
        int framesPerBuffer = 0;
    };

    std::vector<AudioInputSource> devices;
    std::optional<AudioInputSource> defaultDevice;
    std::map<QString, AudioFormat> formats;         // by uid; "" is the default input
    int failingStarts = 0;                          // this many startCapture calls fail first
    std::vector<StartCall> startCalls;
    int formatQueries = 0;

    std::vector<AudioInputSource> sources() override { return devices; }
    std::optional<AudioInputSource> defaultSource() override { return defaultDevice; }
    AudioFormat inputFormat(const QString &uid) override
    {
        ++formatQueries;
        const auto it = formats.find(uid);
        return it == formats.end() ? AudioFormat{0.0, 0} : it->second;
    }

    Result<std::unique_ptr<AudioCaptureStream>> startCapture(const QString &uid, const AudioFormat &format,
                                                             int framesPerBuffer, BufferCallback onBuffer,
                                                             EndCallback onEnd) override
    {
        startCalls.push_back({uid, format, framesPerBuffer});
        if (failingStarts > 0) {
            --failingStarts;
            return Error::make(QStringLiteral("device busy"), QStringLiteral("audio"));
        }
        auto shared = std::make_shared<Live>();
        shared->callback = std::move(onBuffer);
        shared->onEnd = std::move(onEnd);
        m_live = shared;
        return std::unique_ptr<AudioCaptureStream>(new Stream(shared));
    }

    // Delivers one buffer as the capture thread would; false when no capture runs.
    bool deliver(const AudioBuffer &buffer)
    {
        auto live = m_live.lock();
        if (!live)
            return false;
        std::lock_guard guard(live->lock);
        if (!live->running)
            return false;
        live->callback(buffer);
        return true;
    }
    // The running capture ends by itself, as when the microphone or the sound server goes away;
    // false when no capture runs.
    bool endStream()
    {
        auto live = m_live.lock();
        if (!live)
            return false;
        std::lock_guard guard(live->lock);
        if (!live->running)
            return false;
        live->running = false;
        live->callback = nullptr;
        if (auto onEnd = std::exchange(live->onEnd, nullptr))
            onEnd();
        return true;
    }
    bool isCapturing() const
    {
        auto live = m_live.lock();
        if (!live)
            return false;
        std::lock_guard guard(live->lock);
        return live->running;
    }

private:
    struct Live {
        std::mutex lock;
        bool running = true;
        BufferCallback callback;
        EndCallback onEnd;
    };
    class Stream final : public AudioCaptureStream {
    public:
        explicit Stream(std::shared_ptr<Live> live) : m_live(std::move(live)) {}
        ~Stream() override { stop(); }
        void stop() override
        {
            std::lock_guard guard(m_live->lock);
            m_live->running = false;
            m_live->callback = nullptr;
            m_live->onEnd = nullptr;
        }

    private:
        std::shared_ptr<Live> m_live;
    };
    std::weak_ptr<Live> m_live;
};

}  // namespace sorvin::test
