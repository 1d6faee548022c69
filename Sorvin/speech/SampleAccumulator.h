#pragma once

#include "platform/AudioBuffer.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace sorvin {

// The 16 kHz mono samples of one dictation, filled on the audio thread and taken on the main
// thread. At most 15 minutes are kept: a buffer is taken while fewer than 14,400,000 samples are
// held (the last one may carry the total past that by its own length); later buffers are dropped.
class SampleAccumulator {
public:
    static constexpr std::size_t kLimit = 14'400'000;
    // Called under the accumulator's lock with the samples of a buffer it keeps.
    using Listener = std::function<void(const float *samples, std::size_t count)>;

    // Audio thread. Buffers without float samples or without frames are ignored.
    void append(const AudioBuffer &buffer);
    // Main thread: the listener is handed the samples kept so far at once, then those of every
    // buffer kept from now on, so it sees exactly what taking them would give.
    void setListener(Listener listener);
    // Main thread: the samples so far, leaving none, and no listener.
    std::vector<float> take();
    // Main thread: drops the samples and the listener.
    void clear();
    std::size_t count() const;

private:
    mutable std::mutex m_lock;
    std::vector<float> m_samples;
    Listener m_listener;
};

}  // namespace sorvin
