#include "inference/parakeet/MelFrontEnd.h"

#include "inference/core/ThreadPool.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>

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

constexpr int64_t kFramesPerBlock = 64;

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
    m_bands.resize(std::size_t(mels));
    for (int m = 0; m < mels; ++m) {
        const float *row = m_filters.data() + std::size_t(m) * std::size_t(m_bins);
        Band &band = m_bands[std::size_t(m)];
        band.first = m_bins;
        for (int b = 0; b < m_bins; ++b)
            if (row[b] != 0.0f) {
                band.first = std::min(band.first, b);
                band.last = b + 1;
            }
        if (band.last == 0)
            band.first = 0;
    }
}

MelFrontEnd::Scratch::Scratch(const MelFrontEnd &frontEnd)
    : m_fft(kiss_fftr_alloc(frontEnd.m_config.nFft, 0, nullptr, nullptr)),
      m_frame(std::size_t(frontEnd.m_config.nFft)),
      m_power(std::size_t(frontEnd.m_bins)),
      m_spectrum(2 * std::size_t(frontEnd.m_bins))
{
}

MelFrontEnd::Scratch::~Scratch()
{
    kiss_fftr_free(m_fft);
}

int64_t MelFrontEnd::frameCount(int64_t samples) const
{
    // The centred transform has one frame more, which the model's training masked: it was left
    // out of the statistics and never encoded.
    return samples / m_config.hopLength;
}

int64_t MelFrontEnd::settledFrames(int64_t samples) const
{
    if (samples < reach())
        return 0;
    return (samples - reach()) / m_config.hopLength + 1;
}

void MelFrontEnd::logMelFrame(const float *emphasised, float *out, Scratch &scratch) const
{
    const int n = m_config.nFft;
    for (int i = 0; i < n; ++i)
        scratch.m_frame[std::size_t(i)] = emphasised[i] * m_window[std::size_t(i)];
    auto *spectrum = reinterpret_cast<kiss_fft_cpx *>(scratch.m_spectrum.data());
    kiss_fftr(scratch.m_fft, scratch.m_frame.data(), spectrum);
    const bool square = m_config.magPower == 2.0f;
    for (int b = 0; b < m_bins; ++b) {
        const float re = spectrum[b].r, im = spectrum[b].i;
        const float power = re * re + im * im;
        scratch.m_power[std::size_t(b)] = square ? power : std::pow(std::sqrt(power), m_config.magPower);
    }
    // The filters are triangles: each feature sums only its own few bins, in bin order.
    for (std::size_t m = 0; m < m_bands.size(); ++m) {
        const float *filter = m_filters.data() + m * std::size_t(m_bins);
        float sum = 0.0f;
        for (int b = m_bands[m].first; b < m_bands[m].last; ++b)
            sum += filter[b] * scratch.m_power[std::size_t(b)];
        out[m] = std::log(sum + m_config.logGuard);
    }
}

std::vector<float> MelFrontEnd::logMel(const float *samples, int64_t count, ThreadPool *pool) const
{
    const int n = m_config.nFft, mels = m_config.features;
    const int64_t frames = frameCount(count);
    // Pre-emphasis, then zero padding of half a transform on each side (centred frames).
    std::vector<float> signal(static_cast<std::size_t>(count + n), 0.0f);
    for (int64_t i = 0; i < count; ++i)
        signal[std::size_t(n / 2 + i)] = preEmphasised(samples, i, m_config.preemph);

    std::vector<float> features(static_cast<std::size_t>(frames) * std::size_t(mels));
    const int64_t blocks = (frames + kFramesPerBlock - 1) / kFramesPerBlock;
    ThreadPool &p = pool ? *pool : ThreadPool::shared();
    p.parallelFor(blocks, [&](int64_t b0, int64_t b1) {
        Scratch scratch(*this);
        for (int64_t t = b0 * kFramesPerBlock, last = std::min(frames, b1 * kFramesPerBlock); t < last; ++t)
            logMelFrame(signal.data() + t * m_config.hopLength, features.data() + t * mels, scratch);
    });
    return features;
}

std::vector<float> MelFrontEnd::compute(const float *samples, int64_t count, ThreadPool *pool) const
{
    std::vector<float> features = logMel(samples, count, pool);
    const int64_t frames = int64_t(features.size()) / m_config.features;
    FeatureStatistics statistics(m_config);
    for (int64_t t = 0; t < frames; ++t)
        statistics.add(features.data() + t * m_config.features);
    statistics.normalise(features.data(), frames, features.data());
    return features;
}

FeatureStatistics::FeatureStatistics(const PreprocessorConfig &config)
    : m_perFeature(config.perFeature),
      m_features(config.features),
      m_sum(std::size_t(config.features), 0.0),
      m_squares(std::size_t(config.features), 0.0)
{
}

void FeatureStatistics::add(const float *frame)
{
    for (int m = 0; m < m_features; ++m) {
        const double v = frame[m];
        m_sum[std::size_t(m)] += v;
        m_squares[std::size_t(m)] += v * v;
    }
    ++m_frames;
}

void FeatureStatistics::normalise(const float *in, int64_t frames, float *out) const
{
    const std::size_t n = std::size_t(frames) * std::size_t(m_features);
    if (!m_perFeature || m_frames == 0) {
        std::copy_n(in, n, out);
        return;
    }
    for (int m = 0; m < m_features; ++m) {
        const double mean = m_sum[std::size_t(m)] / double(m_frames);
        // One frame has no spread: it normalises to zero rather than to a division by zero.
        const double variance =
            m_frames > 1 ? std::max(0.0, (m_squares[std::size_t(m)] - m_sum[std::size_t(m)] * mean) / double(m_frames - 1))
                         : 0.0;
        const double inv = 1.0 / (std::sqrt(variance) + 1e-5);
        for (int64_t t = 0; t < frames; ++t) {
            const std::size_t i = std::size_t(t) * std::size_t(m_features) + std::size_t(m);
            out[i] = float((double(in[i]) - mean) * inv);
        }
    }
}

}  // namespace sorvin::inference::parakeet
