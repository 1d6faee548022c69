#pragma once

// Sample-rate conversion of a stream: state carries across calls, so consecutive buffers join
// without clicks or gaps.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace sorvin {

class Resampler {
public:
    virtual ~Resampler() = default;

    // Takes `frames` frames of interleaved float samples and appends whatever output is ready
    // (interleaved, same channel count). Output lags the input by the filter's delay.
    virtual bool process(const float *input, std::size_t frames, std::vector<float> &output) = 0;

    using Factory = std::function<std::unique_ptr<Resampler>(double inputRate, double outputRate, int channels)>;

    // A resampler from the installed factory; null when none is installed or it cannot be made.
    static std::unique_ptr<Resampler> make(double inputRate, double outputRate, int channels)
    {
        return factory() ? factory()(inputRate, outputRate, channels) : nullptr;
    }
    // Set once by main() or by a test.
    static void setFactory(Factory f) { factory() = std::move(f); }

private:
    static Factory &factory()
    {
        static Factory installed;
        return installed;
    }
};

}  // namespace sorvin
