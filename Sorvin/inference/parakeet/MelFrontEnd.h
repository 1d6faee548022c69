#pragma once

#include "inference/parakeet/ParakeetConfig.h"

#include <cstdint>
#include <memory>
#include <vector>

struct kiss_fftr_state;

namespace sorvin::inference {
class ThreadPool;
}

namespace sorvin::inference::parakeet {

// The model's front end: pre-emphasis, a centred short-time Fourier transform with a Hann window,
// the power spectrum on a Slaney mel scale, the log, and normalisation of every feature (mean 0,
// unbiased standard deviation 1). Every frame is computed on its own, in the same order of
// operations wherever it is computed, so frames made as a recording arrives equal those made
// from the whole of it bit for bit.
class MelFrontEnd {
public:
    // The buffers of one thread's frames.
    class Scratch {
    public:
        explicit Scratch(const MelFrontEnd &frontEnd);
        ~Scratch();
        Scratch(const Scratch &) = delete;
        Scratch &operator=(const Scratch &) = delete;

    private:
        friend class MelFrontEnd;
        kiss_fftr_state *m_fft = nullptr;
        std::vector<float> m_frame, m_power;
        std::vector<float> m_spectrum;  // interleaved real, imaginary
    };

    explicit MelFrontEnd(const PreprocessorConfig &config);

    const PreprocessorConfig &config() const { return m_config; }
    // Frames of the recording: samples / hop, as the model was trained (the centred transform's
    // last frame, half outside the recording, is not one of them).
    int64_t frameCount(int64_t samples) const;
    // Frames that `samples` samples of a longer recording already fix: those whose transform
    // lies within the samples (a frame that reaches past them is padded only at the very end).
    int64_t settledFrames(int64_t samples) const;
    // Samples before the centre of a frame that its transform reads.
    int64_t reach() const { return m_config.nFft / 2; }

    // The log-mel features of one frame, not normalised. `emphasised`: the nFft pre-emphasised
    // samples centred on the frame (zeros outside the recording).
    void logMelFrame(const float *emphasised, float *out, Scratch &scratch) const;
    // Every frame of a recording, not normalised: row-major [frames][features].
    std::vector<float> logMel(const float *samples, int64_t count, ThreadPool *pool = nullptr) const;
    // Every frame, normalised over the whole recording.
    std::vector<float> compute(const float *samples, int64_t count, ThreadPool *pool = nullptr) const;

    const std::vector<float> &filterbank() const { return m_filters; }  // [features][bins]

private:
    struct Band {
        int first = 0, last = 0;  // non-zero bins [first, last)
    };

    PreprocessorConfig m_config;
    int m_bins = 0;
    std::vector<float> m_window;   // nFft values: the Hann window centred, zeros around it
    std::vector<float> m_filters;  // [features][bins]
    std::vector<Band> m_bands;     // per feature
};

// Pre-emphasis of sample `i`: the first sample of the recording is kept as it is.
inline float preEmphasised(const float *samples, int64_t i, float coefficient)
{
    return i == 0 ? samples[0] : samples[i] - coefficient * samples[i - 1];
}

// Running per-feature sums of log-mel frames, and normalisation by the frames summed so far.
class FeatureStatistics {
public:
    explicit FeatureStatistics(const PreprocessorConfig &config);

    // Frames are added in recording order, one at a time, so every way of arriving at the same
    // frames gives the same sums.
    void add(const float *frame);
    int64_t frames() const { return m_frames; }
    // out[frames][features] = (in - mean) / (standard deviation + 1e-5) of the frames added;
    // a copy when the model does not normalise.
    void normalise(const float *in, int64_t frames, float *out) const;

private:
    bool m_perFeature = true;
    int m_features = 0;
    int64_t m_frames = 0;
    std::vector<double> m_sum, m_squares;
};

}  // namespace sorvin::inference::parakeet
