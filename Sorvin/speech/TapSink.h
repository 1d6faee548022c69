#pragma once

#include "platform/AudioBuffer.h"
#include "speech/AudioConverter.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace sorvin {

// Receives every capture buffer on the capture thread. Until a consumer is attached it keeps
// copies (the pre-roll); attaching flushes them through the converter, in order, before any live
// buffer, because both hold the same lock. The handler runs under that lock and must not call
// back into the sink.
class TapSink {
public:
    using Handler = std::function<void(const AudioBuffer &)>;

    // A buffer is still taken while at most this many frames are held: one minute at 48 kHz,
    // plus at most one buffer.
    static constexpr std::uint32_t kPreRollFrameLimit = 2'879'999;

    void receive(const AudioBuffer &buffer);
    void attach(std::unique_ptr<BufferConverter> converter, Handler onBuffer);

    std::uint32_t bufferedFrames() const;
    std::size_t bufferedCount() const;

private:
    mutable std::mutex m_lock;
    std::deque<AudioBuffer> m_buffered;
    std::uint32_t m_bufferedFrames = 0;
    std::unique_ptr<BufferConverter> m_converter;
    Handler m_onBuffer;
};

}  // namespace sorvin
