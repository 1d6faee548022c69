// Prints how long the word-gap measurement takes on ten minutes of 16 kHz speech-like audio with
// a word every 0.4 s (about 1,500 words). It runs after every model dictation, off the main thread.

#include "dictation/WordGaps.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

using namespace sorvin;

int main()
{
    constexpr int kRate = 16000;
    constexpr double kSeconds = 600;
    std::vector<float> samples(static_cast<size_t>(kSeconds * kRate));
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    for (size_t k = 0; k < samples.size(); ++k) {
        const double t = static_cast<double>(k) / kRate;
        const bool pause = std::fmod(t, 0.4) > 0.3 || std::fmod(t, 7.0) > 6.0;  // short gaps, long pauses
        samples[k] = noise(rng) + (pause ? 0.0f : static_cast<float>(0.3 * std::sin(2 * M_PI * 180 * t)));
    }
    std::vector<TimedWord> words;
    for (double t = 0; t < kSeconds; t += 0.4)
        words.push_back({QStringLiteral("w"), t, t + 0.3, 0});

    constexpr int kRuns = 5;
    double best = 1e9;
    double total = 0;
    double checksum = 0;
    for (int r = 0; r < kRuns; ++r) {
        const auto begin = std::chrono::steady_clock::now();
        const auto out = measureWordGaps(words, samples);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        best = std::min(best, ms);
        total += ms;
        checksum += out[17].gapAfter;
    }
    std::printf("measureWordGaps: %.0f s of 16 kHz audio, %zu words, %zu frames\n", kSeconds, words.size(),
                samples.size() / kWordGapFrameSamples);
    std::printf("  best %.1f ms, mean %.1f ms over %d runs (checksum %.2f)\n", best, total / kRuns, kRuns, checksum);
    return 0;
}
