#pragma once

#include <cstdint>
#include <vector>

namespace sorvin::inference {

// A small seedable generator (splitmix64-seeded xoshiro256**), the same sequence on every machine.
class Random {
public:
    explicit Random(uint64_t seed = 0x5eed);
    uint64_t next();
    // Uniform in [0, 1).
    double uniform();

private:
    uint64_t m_s[4];
};

int64_t argmax(const float *x, int64_t n);

struct SamplingParams {
    float temperature = 0.0f;  // 0: always the most likely token
    float topP = 1.0f;         // keep the smallest set of likeliest tokens whose mass reaches topP
    int topK = 0;              // 0: no limit
};

// Picks the next token from logits. Buffers are kept between calls.
class Sampler {
public:
    explicit Sampler(SamplingParams params = {}, uint64_t seed = 0x5eed);
    const SamplingParams &params() const { return m_params; }
    int64_t sample(const float *logits, int64_t n);
    // Speculative sampling against a draft token proposed with certainty: the draft is kept with
    // the probability the distribution gives it. The result is the token sample(logits, n) would
    // draw in its place (the same random number used the same way), so drafts change no answer.
    int64_t verify(const float *logits, int64_t n, int64_t draft);

private:
    // The tokens that may be drawn, m_order[0, keep), with unnormalised weights in m_probs.
    int64_t candidates(const float *logits, int64_t n);
    bool greedy() const { return m_params.temperature <= 0.0f || m_params.topK == 1; }

    SamplingParams m_params;
    Random m_random;
    std::vector<float> m_probs;
    std::vector<int32_t> m_order;
};

}  // namespace sorvin::inference
