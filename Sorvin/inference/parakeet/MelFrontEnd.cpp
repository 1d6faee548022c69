#include "inference/parakeet/MelFrontEnd.h"

#include "inference/core/Blas.h"
#include "inference/core/ThreadPool.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace sorvin::inference::parakeet {

namespace {

// The Slaney mel scale: linear below 1 kHz, logarithmic above.
double hzToMel(double hz)
{
    if (hz < 1000.0)
        return hz / (200.0 / 3.0);
    return 15.0 + std::log(hz / 1000.0) / (std::log(6.4) / 27.0);
}

double melToHz(double mel)
{
    if (mel < 15.0)
        return mel * (200.0 / 3.0);
    return 1000.0 * std::exp((std::log(6.4) / 27.0) * (mel - 15.0));
}

struct KissDeleter {
    void operator()(kiss_fftr_cfg cfg) const { kiss_fftr_free(cfg); }
};

constexpr int64_t kFramesPerBlock = 256;

}  // namespace

MelFrontEnd::MelFrontEnd(const PreprocessorConfig &config) : m_config(config), m_bins(config.nFft / 2 + 1)
{
    const int n = config.nFft, win = config.winLength;
    m_window.assign(std::size_t(n), 0.0f);
    const int left = (n - win) / 2;
    // Symmetric window, as the model was trained with.
    for (int i = 0; i < win; ++i)
        m_window[std::size_t(left + i)] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * i / std::max(1, win - 1)));

    const int mels = config.features;
    const double nyquist = config.sampleRate / 2.0;
    const double lo = hzToMel(0.0), hi = hzToMel(nyquist);
    std::vector<double> edges(static_cast<std::size_t>(mels + 2));
    for (int i = 0; i < mels + 2; ++i)
        edges[std::size_t(i)] = melToHz(lo + (hi - lo) * i / (mels + 1));
    m_filters.assign(std::size_t(mels) * std::size_t(m_bins), 0.0f);
    for (int m = 0; m < mels; ++m) {
        const double left = edges[std::size_t(m)], centre = edges[std::size_t(m + 1)], right = edges[std::size_t(m + 2)];
        const double norm = 2.0 / (right - left);
        for (int b = 0; b < m_bins; ++b) {
            const double f = nyquist * b / (m_bins - 1);
            const double rise = (f - left) / (centre - left);
            const double fall = (right - f) / (right - centre);
            const double w = std::max(0.0, std::min(rise, fall));
            m_filters[std::size_t(m) * std::size_t(m_bins) + std::size_t(b)] = float(w * norm);
        }
    }
}

int64_t MelFrontEnd::frameCount(int64_t samples) const
{
    return 1 + samples / m_config.hopLength;
}

void MelFrontEnd::powerFrames(const std::vector<float> &signal, int64_t first, int64_t last, float *out) const
{
    const int n = m_config.nFft;
    std::unique_ptr<kiss_fftr_state, KissDeleter> cfg(kiss_fftr_alloc(n, 0, nullptr, nullptr));
    std::vector<float> frame(static_cast<std::size_t>(n));
    std::vector<kiss_fft_cpx> spectrum(static_cast<std::size_t>(m_bins));
    const bool square = m_config.magPower == 2.0f;
    for (int64_t t = first; t < last; ++t) {
        const float *src = signal.data() + t * m_config.hopLength;
        for (int i = 0; i < n; ++i)
            frame[std::size_t(i)] = src[i] * m_window[std::size_t(i)];
        kiss_fftr(cfg.get(), frame.data(), spectrum.data());
        float *row = out + (t - first) * m_bins;
        for (int b = 0; b < m_bins; ++b) {
            const float re = spectrum[std::size_t(b)].r, im = spectrum[std::size_t(b)].i;
            const float power = re * re + im * im;
            row[b] = square ? power : std::pow(std::sqrt(power), m_config.magPower);
        }
    }
}

std::vector<float> MelFrontEnd::compute(const float *samples, int64_t count, ThreadPool *pool) const
{
    const int n = m_config.nFft, mels = m_config.features;
    const int64_t frames = frameCount(count);
    // Pre-emphasis, then zero padding of half a transform on each side (centred frames).
    std::vector<float> signal(static_cast<std::size_t>(count + n), 0.0f);
    for (int64_t i = 0; i < count; ++i)
        signal[std::size_t(n / 2 + i)] = i == 0 ? samples[0] : samples[i] - m_config.preemph * samples[i - 1];

    std::vector<float> features(static_cast<std::size_t>(frames) * std::size_t(mels));
    const int64_t blocks = (frames + kFramesPerBlock - 1) / kFramesPerBlock;
    ThreadPool &p = pool ? *pool : ThreadPool::shared();
    p.parallelFor(blocks, [&](int64_t b0, int64_t b1) {
        std::vector<float> power(static_cast<std::size_t>(kFramesPerBlock) * std::size_t(m_bins));
        for (int64_t b = b0; b < b1; ++b) {
            const int64_t first = b * kFramesPerBlock, last = std::min(frames, first + kFramesPerBlock);
            powerFrames(signal, first, last, power.data());
            float *out = features.data() + first * mels;
            gemm(false, true, last - first, mels, m_bins, 1.0f, power.data(), m_bins, m_filters.data(), m_bins, 0.0f,
                 out, mels, &p);
            for (int64_t i = 0; i < (last - first) * mels; ++i)
                out[i] = std::log(out[i] + m_config.logGuard);
        }
    });

    if (!m_config.perFeature)
        return features;
    for (int m = 0; m < mels; ++m) {
        double sum = 0.0;
        for (int64_t t = 0; t < frames; ++t)
            sum += features[std::size_t(t * mels + m)];
        const double mean = sum / double(frames);
        double squares = 0.0;
        for (int64_t t = 0; t < frames; ++t) {
            const double d = features[std::size_t(t * mels + m)] - mean;
            squares += d * d;
        }
        // One frame has no spread: it normalises to zero rather than to a division by zero.
        const double stddev = frames > 1 ? std::sqrt(squares / double(frames - 1)) : 0.0;
        const double inv = 1.0 / (stddev + 1e-5);
        for (int64_t t = 0; t < frames; ++t) {
            float &v = features[std::size_t(t * mels + m)];
            v = float((v - mean) * inv);
        }
    }
    return features;
}

}  // namespace sorvin::inference::parakeet
