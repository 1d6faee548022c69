#include "inference/whisper/LogMel.h"

#include "inference/core/ThreadPool.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>

namespace sorvin::inference::whisper {

namespace {

// The Slaney mel scale: linear below 1 kHz, logarithmic above.
constexpr double minLogHz = 1000.0;
constexpr double minLogMel = 15.0;
const double logStep = std::log(6.4) / 27.0;

double hzToMel(double hz)
{
    return hz >= minLogHz ? minLogMel + std::log(hz / minLogHz) / logStep : 3.0 * hz / 200.0;
}

double melToHz(double mel)
{
    return mel >= minLogMel ? minLogHz * std::exp(logStep * (mel - minLogMel)) : 200.0 * mel / 3.0;
}

}  // namespace

LogMelSpectrogram::LogMelSpectrogram(int melBins) : m_melBins(melBins)
{
    constexpr int bins = fftSize / 2 + 1;
    const double nyquist = sampleRate / 2.0;
    std::vector<double> edges(std::size_t(melBins) + 2);
    const double lo = hzToMel(0.0), hi = hzToMel(8000.0);
    for (int i = 0; i < melBins + 2; ++i)
        edges[std::size_t(i)] = melToHz(lo + (hi - lo) * i / (melBins + 1));
    m_filters.assign(std::size_t(bins) * std::size_t(melBins), 0.0f);
    for (int f = 0; f < bins; ++f) {
        const double hz = nyquist * f / (bins - 1);
        for (int m = 0; m < melBins; ++m) {
            const double left = edges[std::size_t(m)], centre = edges[std::size_t(m) + 1],
                         right = edges[std::size_t(m) + 2];
            const double down = (hz - left) / (centre - left);
            const double up = (right - hz) / (right - centre);
            const double weight = std::max(0.0, std::min(down, up)) * 2.0 / (right - left);
            m_filters[std::size_t(f) * std::size_t(melBins) + std::size_t(m)] = float(weight);
        }
    }
    m_window.resize(fftSize);
    for (int i = 0; i < fftSize; ++i)
        m_window[std::size_t(i)] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * i / fftSize));
}

void LogMelSpectrogram::compute(const float *samples, int64_t count, std::vector<float> &out) const
{
    constexpr int pad = fftSize / 2;
    constexpr int bins = fftSize / 2 + 1;
    count = std::clamp<int64_t>(count, 0, windowSamples);

    // The window with reflect padding: sample i of the padded signal is x[reflect(i - pad)].
    std::vector<float> padded(std::size_t(windowSamples + 2 * pad), 0.0f);
    std::copy(samples, samples + count, padded.begin() + pad);
    for (int i = 0; i < pad; ++i) {
        padded[std::size_t(pad - 1 - i)] = padded[std::size_t(pad + 1 + i)];
        padded[std::size_t(pad + windowSamples + i)] = padded[std::size_t(pad + windowSamples - 2 - i)];
    }

    out.assign(std::size_t(m_melBins) * frames, 0.0f);
    const int melBins = m_melBins;
    ThreadPool::shared().parallelFor(
        frames,
        [&](int64_t begin, int64_t end) {
            // A plan per chunk: kissfft keeps scratch space inside its plan.
            const kiss_fftr_cfg cfg = kiss_fftr_alloc(fftSize, 0, nullptr, nullptr);
            std::vector<float> frame(fftSize);
            std::vector<kiss_fft_cpx> spectrum(bins);
            std::vector<float> power(bins);
            for (int64_t t = begin; t < end; ++t) {
                const float *src = padded.data() + t * hop;
                for (int i = 0; i < fftSize; ++i)
                    frame[std::size_t(i)] = src[i] * m_window[std::size_t(i)];
                kiss_fftr(cfg, frame.data(), spectrum.data());
                for (int f = 0; f < bins; ++f)
                    power[std::size_t(f)] = spectrum[std::size_t(f)].r * spectrum[std::size_t(f)].r
                                            + spectrum[std::size_t(f)].i * spectrum[std::size_t(f)].i;
                for (int m = 0; m < melBins; ++m) {
                    double sum = 0.0;
                    for (int f = 0; f < bins; ++f)
                        sum += double(power[std::size_t(f)]) * m_filters[std::size_t(f) * std::size_t(melBins) + std::size_t(m)];
                    out[std::size_t(m) * frames + std::size_t(t)] = float(std::log10(std::max(sum, 1e-10)));
                }
            }
            kiss_fftr_free(cfg);
        },
        64);

    const float peak = *std::max_element(out.begin(), out.end());
    for (float &v : out)
        v = (std::max(v, peak - 8.0f) + 4.0f) / 4.0f;
}

}  // namespace sorvin::inference::whisper
