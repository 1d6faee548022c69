#pragma once

#include "platform/Resampler.h"

struct soxr;

namespace sorvin {

// Streaming resampling by libsoxr (high quality), float32 interleaved in and out.
class SoxrResampler final : public Resampler {
public:
    // Null when soxr refuses the rates or channel count.
    static std::unique_ptr<SoxrResampler> create(double inputRate, double outputRate, int channels);
    ~SoxrResampler() override;

    bool process(const float *input, std::size_t frames, std::vector<float> &output) override;

    // Makes soxr the factory behind Resampler::make.
    static void install();

private:
    SoxrResampler(soxr *handle, double ratio, int channels) : m_handle(handle), m_ratio(ratio), m_channels(channels) {}
    soxr *m_handle;
    double m_ratio;
    int m_channels;
};

}  // namespace sorvin
