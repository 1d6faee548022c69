#include "inference/core/Sampler.h"

#include "inference/core/Ops.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace sorvin::inference {

namespace {

uint64_t splitmix(uint64_t &x)
{
    uint64_t z = (x += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

uint64_t rotl(uint64_t x, int k)
{
    return (x << k) | (x >> (64 - k));
}

}  // namespace

Random::Random(uint64_t seed)
{
    for (auto &s : m_s)
        s = splitmix(seed);
}

uint64_t Random::next()
{
    const uint64_t result = rotl(m_s[1] * 5, 7) * 9;
    const uint64_t t = m_s[1] << 17;
    m_s[2] ^= m_s[0];
    m_s[3] ^= m_s[1];
    m_s[1] ^= m_s[2];
    m_s[0] ^= m_s[3];
    m_s[2] ^= t;
    m_s[3] = rotl(m_s[3], 45);
    return result;
}

double Random::uniform()
{
    return double(next() >> 11) * 0x1.0p-53;
}

int64_t argmax(const float *x, int64_t n)
{
    int64_t best = 0;
    for (int64_t i = 1; i < n; ++i) {
        if (x[i] > x[best])
            best = i;
    }
    return best;
}

Sampler::Sampler(SamplingParams params, uint64_t seed) : m_params(params), m_random(seed) {}

int64_t Sampler::candidates(const float *logits, int64_t n)
{
    m_probs.resize(std::size_t(n));
    m_order.resize(std::size_t(n));
    const float invT = 1.0f / m_params.temperature;
    for (int64_t i = 0; i < n; ++i)
        m_probs[std::size_t(i)] = logits[i] * invT;
    softmax(m_probs.data(), n);  // vectorised: a scalar exp over the vocabulary costs a millisecond
    const double sum = 1.0;

    // Only the head of the distribution matters: sort just enough of it.
    int64_t keep = n;
    if (m_params.topK > 0)
        keep = std::min<int64_t>(keep, m_params.topK);
    const bool nucleus = m_params.topP > 0.0f && m_params.topP < 1.0f;
    auto byProb = [&](int32_t a, int32_t b) {
        const float pa = m_probs[std::size_t(a)], pb = m_probs[std::size_t(b)];
        return pa > pb || (pa == pb && a < b);
    };
    if (keep == n && nucleus) {
        // The nucleus is the head of the sorted order, so it lies among the tokens at or above any
        // probability whose tokens together reach the mass: found by a few scans, and only those
        // are sorted.
        const double needed = double(m_params.topP) * sum;
        float floor = m_probs[std::size_t(argmax(logits, n))] / 16.0f;
        for (;;) {
            double mass = 0.0;
            for (int64_t i = 0; i < n; ++i) {
                const float p = m_probs[std::size_t(i)];
                mass += p >= floor ? double(p) : 0.0;
            }
            if (mass >= needed || floor == 0.0f)
                break;
            floor = floor > 1e-30f ? floor / 256.0f : 0.0f;
        }
        int64_t count = 0;
        for (int64_t i = 0; i < n; ++i) {
            if (m_probs[std::size_t(i)] >= floor)
                m_order[std::size_t(count++)] = int32_t(i);
        }
        std::sort(m_order.begin(), m_order.begin() + count, byProb);
        double mass = 0.0;
        int64_t cut = 0;
        while (cut < count) {
            mass += m_probs[std::size_t(m_order[std::size_t(cut)])];
            ++cut;
            if (mass / sum >= double(m_params.topP))
                break;
        }
        return cut;
    }
    std::iota(m_order.begin(), m_order.end(), 0);
    if (keep < n || nucleus) {
        int64_t sorted = std::min<int64_t>(keep, 256);
        for (;;) {
            std::partial_sort(m_order.begin(), m_order.begin() + sorted, m_order.end(), byProb);
            if (!nucleus || sorted >= keep)
                break;
            double mass = 0.0;
            for (int64_t i = 0; i < sorted; ++i)
                mass += m_probs[std::size_t(m_order[std::size_t(i)])];
            if (mass / sum >= double(m_params.topP))
                break;
            sorted = std::min<int64_t>(keep, sorted * 4);
        }
        if (nucleus) {
            double mass = 0.0;
            int64_t cut = 0;
            while (cut < sorted) {
                mass += m_probs[std::size_t(m_order[std::size_t(cut)])];
                ++cut;
                if (mass / sum >= double(m_params.topP))
                    break;
            }
            keep = std::min(keep, cut);
        } else {
            keep = std::min(keep, sorted);
        }
    }
    return keep;
}

int64_t Sampler::sample(const float *logits, int64_t n)
{
    if (n <= 0)
        return -1;
    if (greedy())
        return argmax(logits, n);
    const int64_t keep = candidates(logits, n);
    double total = 0.0;
    for (int64_t i = 0; i < keep; ++i)
        total += m_probs[std::size_t(m_order[std::size_t(i)])];
    double r = m_random.uniform() * total;
    for (int64_t i = 0; i < keep; ++i) {
        r -= m_probs[std::size_t(m_order[std::size_t(i)])];
        if (r < 0.0)
            return m_order[std::size_t(i)];
    }
    return m_order[std::size_t(keep - 1)];
}

int64_t Sampler::verify(const float *logits, int64_t n, int64_t draft)
{
    // The token is drawn as without a draft, and the draft kept when the draw gives it: that
    // keeps it with probability p(draft), as the speculative rule does, and an answer is the same
    // however many drafts its generation verified.
    (void)draft;
    return sample(logits, n);
}

}  // namespace sorvin::inference
