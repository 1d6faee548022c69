#pragma once

#include <cstdint>
#include <vector>

namespace sorvin::inference::whisper {

// Whisper's front end: 16 kHz samples to log-mel features of one 30 s window (80 bins, a
// periodic Hann window of 400 samples, hop 160, reflect padding at both ends, power spectrum,
// Slaney mel filters to 8 kHz, log10 clamped to 8 below the window's peak, scaled to about ±1).
class LogMelSpectrogram {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int fftSize = 400;
    static constexpr int hop = 160;
    static constexpr int windowSamples = 30 * sampleRate;     // 480,000
    static constexpr int frames = windowSamples / hop;         // 3,000

    explicit LogMelSpectrogram(int melBins = 80);
    LogMelSpectrogram(const LogMelSpectrogram &) = delete;
    LogMelSpectrogram &operator=(const LogMelSpectrogram &) = delete;

    int melBins() const { return m_melBins; }

    // Features of `count` samples (at most one window; the rest of the window is silence), laid
    // out bin-major: out[bin * frames + frame].
    void compute(const float *samples, int64_t count, std::vector<float> &out) const;

    // The filter bank, frequency-major: filters()[freq * melBins + bin], fftSize / 2 + 1 rows.
    const std::vector<float> &filters() const { return m_filters; }

private:
    int m_melBins;
    std::vector<float> m_filters;
    std::vector<float> m_window;
};

}  // namespace sorvin::inference::whisper
