#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace sorvin {

enum class SampleFormat { float32, int16 };

// The shape of PCM audio. The model engines want float32, 16 000 Hz, mono, non-interleaved.
struct AudioFormat {
    double sampleRate = 16000.0;
    int channels = 1;
    SampleFormat sampleFormat = SampleFormat::float32;
    bool interleaved = false;

    static AudioFormat modelFormat() { return AudioFormat{}; }
    bool operator==(const AudioFormat &) const = default;
};

// One buffer of PCM audio, held as float samples: one plane per channel (non-interleaved) or a
// single interleaved plane. `frameCount` frames of `format.channels` samples.
struct AudioBuffer {
    AudioFormat format;
    std::int64_t frameCount = 0;
    std::vector<std::vector<float>> planes;

    static AudioBuffer mono(std::vector<float> samples, double sampleRate = 16000.0)
    {
        AudioBuffer b;
        b.format.sampleRate = sampleRate;
        b.frameCount = static_cast<std::int64_t>(samples.size());
        b.planes.push_back(std::move(samples));
        return b;
    }
    const std::vector<float> &channel(int i = 0) const { return planes.at(static_cast<size_t>(i)); }
};

}  // namespace sorvin
