#pragma once

#include "inference/parakeet/ParakeetConfig.h"

#include <cstdint>
#include <vector>

namespace sorvin::inference {
class ThreadPool;
}

namespace sorvin::inference::parakeet {

// The model's front end: pre-emphasis, a centred short-time Fourier transform with a Hann window,
// the power spectrum on a Slaney mel scale, the log, and normalisation of every feature over the
// whole recording (mean 0, unbiased standard deviation 1).
class MelFrontEnd {
public:
    explicit MelFrontEnd(const PreprocessorConfig &config);

    // Frames of the recording: 1 + samples / hop.
    int64_t frameCount(int64_t samples) const;
    // Row-major [frames][features].
    std::vector<float> compute(const float *samples, int64_t count, ThreadPool *pool = nullptr) const;

    const std::vector<float> &filterbank() const { return m_filters; }  // [features][bins]

private:
    void powerFrames(const std::vector<float> &signal, int64_t first, int64_t last, float *out) const;

    PreprocessorConfig m_config;
    int m_bins = 0;
    std::vector<float> m_window;   // nFft values: the Hann window centred, zeros around it
    std::vector<float> m_filters;  // [features][bins]
};

}  // namespace sorvin::inference::parakeet
