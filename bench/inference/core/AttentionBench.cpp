// Decode attention over an f16 key/value cache of Qwen3-4B's shape (32 query heads, 8 key/value
// heads of 128) on its own: the cache's read rate at 512 and 2,048 positions on 1, 2, 4 and all
// threads, against the read bandwidth of as many threads. Each pass walks the caches of as many
// layers as fill 1.5 GB, so the cache comes from memory, as the weights' stream makes it in a decode step.
// First Whisper's attention: a whole window's self-attention (an encoder's) and a decoded token's
// cross attention; --whisper stops after them.

#include "core/CpuName.h"
#include "core/MemoryBandwidth.h"

#include "inference/core/Half.h"
#include "inference/core/Ops.h"
#include "inference/core/ThreadPool.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace sorvin::inference;

namespace {

constexpr int kHeads = 32, kKvHeads = 8, kHeadDim = 128;

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// GB/s of cache read by one decode step's attention in every layer at `context` positions.
double cacheRate(int64_t context)
{
    const int64_t stride = context * kHeadDim;
    const int kLayers = int((int64_t(3) << 29) / (4 * kKvHeads * stride));
    std::vector<std::vector<uint16_t>> keys(kLayers), values(kLayers);
    for (int l = 0; l < kLayers; ++l) {
        keys[std::size_t(l)].resize(std::size_t(kKvHeads * stride));
        values[std::size_t(l)].resize(std::size_t(kKvHeads * stride));
        for (std::size_t i = 0; i < keys[std::size_t(l)].size(); ++i) {
            keys[std::size_t(l)][i] = f32ToF16(float((i * 7919 + std::size_t(l)) % 1000) * 1e-3f - 0.5f);
            values[std::size_t(l)][i] = f32ToF16(float((i * 104729 + std::size_t(l)) % 1000) * 1e-3f - 0.5f);
        }
    }
    std::vector<float> q(kHeads * kHeadDim, 0.01f), out(kHeads * kHeadDim);
    const double bytes = double(kLayers) * 2.0 * double(kKvHeads * stride) * 2.0;
    double best = 0.0;
    for (int pass = 0; pass < 5; ++pass) {
        const double start = now();
        for (int l = 0; l < kLayers; ++l)
            attentionF16(q.data(), 1, kHeads * kHeadDim, keys[std::size_t(l)].data(), values[std::size_t(l)].data(),
                         context, stride, kHeads, kKvHeads, kHeadDim, 0.088f, context - 1, out.data(),
                         kHeads * kHeadDim);
        best = std::max(best, bytes / (now() - start) / 1e9);
    }
    return best;
}

// A Whisper-small encoder layer's self-attention (1,500 rows, 12 heads of 64) on 4 threads: the
// best of five, in ms and GMAC/s of its two products.
void windowSelfAttention()
{
    constexpr int64_t rows = 1500;
    constexpr int heads = 12, headDim = 64;
    constexpr int64_t stride = heads * headDim;
    std::vector<float> q(std::size_t(rows * stride)), k(q.size()), v(q.size()), out(q.size());
    for (std::size_t i = 0; i < q.size(); ++i) {
        q[i] = float((i * 7919) % 1000) * 2e-3f - 1.0f;
        k[i] = float((i * 104729) % 1000) * 2e-3f - 1.0f;
        v[i] = float((i * 1299709) % 1000) * 2e-3f - 1.0f;
    }
    ThreadPool::shared().resize(4);
    double best = 1e9;
    for (int pass = 0; pass < 5; ++pass) {
        const double start = now();
        selfAttention(q.data(), k.data(), v.data(), rows, stride, heads, headDim, 0.125f, out.data(), true);
        best = std::min(best, now() - start);
    }
    const double macs = 2.0 * double(rows) * double(rows) * double(stride);
    std::printf("window self-attention, 1,500 rows, 12 heads of 64, 4 threads: %.1f ms (%.0f GMAC/s)\n", best * 1e3,
                macs / best / 1e9);
}

// One token's cross attention in a Whisper-small decoder: 12 layers of f16 keys and values over
// 1,500 positions (12 heads of 64; 55 MB, more than the last-level cache holds) on 4 threads, the
// best of twenty in ms and GB/s read.
void crossAttentionPerToken()
{
    constexpr int heads = 12, headDim = 64, layers = 12;
    constexpr int64_t positions = 1500, perLayer = heads * positions * headDim;
    std::vector<std::vector<uint16_t>> keys(layers), values(layers);
    for (int l = 0; l < layers; ++l) {
        keys[std::size_t(l)].resize(std::size_t(perLayer));
        values[std::size_t(l)].resize(std::size_t(perLayer));
        for (std::size_t i = 0; i < std::size_t(perLayer); ++i) {
            keys[std::size_t(l)][i] = f32ToF16(float((i * 7919) % 1000) * 1e-3f - 0.5f);
            values[std::size_t(l)][i] = f32ToF16(float((i * 104729) % 1000) * 1e-3f - 0.5f);
        }
    }
    std::vector<float> q(heads * headDim, 0.01f), out(q.size());
    ThreadPool::shared().resize(4);
    double best = 1e9;
    for (int pass = 0; pass < 20; ++pass) {
        const double start = now();
        for (int l = 0; l < layers; ++l)
            attentionF16(q.data(), 1, heads * headDim, keys[std::size_t(l)].data(), values[std::size_t(l)].data(),
                         positions, positions * headDim, heads, heads, headDim, 0.125f, -1, out.data(),
                         heads * headDim);
        best = std::min(best, now() - start);
    }
    std::printf("whisper-small cross attention of one token, 12 layers, 4 threads: %.2f ms (%.1f GB/s)\n", best * 1e3,
                double(layers) * 2.0 * double(perLayer) * 2.0 / best / 1e9);
}

}  // namespace

int main(int argc, char **argv)
{
    const int all = ThreadPool::hardwareThreads();
    std::printf("load average %s\n", sorvin::bench::loadAverage().c_str());
    windowSelfAttention();
    crossAttentionPerToken();
    if (argc > 1 && std::string(argv[1]) == "--whisper")
        return 0;
    sorvin::bench::ReadBandwidth probe;
    for (int threads : {1, 2, 4, all}) {
        ThreadPool::shared().resize(threads);
        const double bandwidth = probe.measure();
        const double r512 = cacheRate(512), r2048 = cacheRate(2048);
        std::printf("%d thread%s: cache read %.1f GB/s at 512, %.1f GB/s at 2,048 (%.0f%% / %.0f%% of %.1f GB/s)\n",
                    threads, threads == 1 ? "" : "s", r512, r2048, 100 * r512 / bandwidth, 100 * r2048 / bandwidth,
                    bandwidth);
        std::fflush(stdout);
        if (threads == all)
            break;
    }
    std::printf("load average at the end: %s\n", sorvin::bench::loadAverage().c_str());
    return 0;
}
