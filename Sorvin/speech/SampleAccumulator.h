#pragma once

#include "platform/AudioBuffer.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace sorvin {

// The 16 kHz mono samples of one dictation, filled on the audio thread and taken on the main
// thread. At most 15 minutes are kept: a buffer is taken while fewer than 14,400,000 samples are
// held (the last one may carry the total past that by its own length); later buffers are dropped.
class SampleAccumulator {
public:
    static constexpr std::size_t kLimit = 14'400'000;

    // Audio thread. Buffers without float samples or without frames are ignored.
    void append(const AudioBuffer &buffer);
    // Main thread: the samples so far, leaving none.
    std::vector<float> take();
    // Main thread: drops the samples.
    void clear();
    std::size_t count() const;

private:
    mutable std::mutex m_lock;
    std::vector<float> m_samples;
};

}  // namespace sorvin
