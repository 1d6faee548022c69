#pragma once

#include "platform/Resampler.h"

#include <cmath>
#include <cstdint>
#include <memory>

namespace sorvin::test {

// A streaming resampler by nearest sample: output frame k is input frame floor(k × in ÷ out) of
// the whole stream, so its output across calls is exactly what one call on the joined input
// would give. Installs itself as the factory while it lives.
class FakeResampler final : public Resampler {
public:
    FakeResampler(double inputRate, double outputRate, int channels)
        : m_ratio(inputRate / outputRate), m_channels(channels) {}

    bool process(const float *input, std::size_t frames, std::vector<float> &output) override
    {
        const std::int64_t end = m_consumed + static_cast<std::int64_t>(frames);
        for (;;) {
            const auto source = static_cast<std::int64_t>(std::floor(static_cast<double>(m_produced) * m_ratio));
            if (source >= end)
                break;
            const auto local = static_cast<std::size_t>(source - m_consumed);
            for (int c = 0; c < m_channels; ++c)
                output.push_back(input[local * static_cast<std::size_t>(m_channels) + static_cast<std::size_t>(c)]);
            ++m_produced;
        }
        m_consumed = end;
        return true;
    }

    // Installs the factory for the lifetime of the returned guard.
    struct Installed {
        Installed()
        {
            Resampler::setFactory([](double in, double out, int ch) { return std::make_unique<FakeResampler>(in, out, ch); });
        }
        ~Installed() { Resampler::setFactory(nullptr); }
    };

private:
    double m_ratio;
    int m_channels;
    std::int64_t m_consumed = 0;
    std::int64_t m_produced = 0;
};

}  // namespace sorvin::test
