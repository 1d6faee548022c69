// The 4-bit kernels on their own, on the matrix shapes of Qwen3-4B: matrix-vector (decode) as GB/s
// of weights streamed, matrix-matrix (a 512-token prompt) as GMAC/s, per kernel level, on one
// thread and on all of them.

#include "core/MemoryBandwidth.h"

#include "inference/core/Cpu.h"
#include "inference/core/Half.h"
#include "inference/core/QuantMatmul.h"
#include "inference/core/Sampler.h"
#include "inference/core/ThreadPool.h"

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstring>

using namespace sorvin::inference;

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Matrix {
    std::vector<uint32_t> packed;
    std::vector<uint16_t> scales, biases;
    QuantizedMatrix m;
    Matrix(int64_t rows, int64_t cols)
    {
        Random r(rows * 31 + cols);
        packed.resize(std::size_t(rows * cols / 8));
        for (auto &w : packed)
            w = uint32_t(r.next());
        scales.assign(std::size_t(rows * cols / 64), f32ToBf16(0.005f));
        biases.assign(scales.size(), f32ToBf16(-0.04f));
        m.rows = rows;
        m.cols = cols;
        m.packed = packed.data();
        m.scales = scales.data();
        m.biases = biases.data();
        m.scaleType = DType::BF16;
    }
};

}  // namespace

int main()
{
    const int all = ThreadPool::hardwareThreads();
    std::printf("detected kernels: %s; threads: %d\n", kernelLevelName(detectedKernelLevel()), all);
    std::printf("memory read bandwidth: %.1f GB/s\n", sorvin::bench::measureReadBandwidth());
    struct Shape {
        const char *name;
        int64_t rows, cols;
    } shapes[] = {{"q_proj 4096x2560", 4096, 2560}, {"gate_proj 9728x2560", 9728, 2560}, {"down_proj 2560x9728", 2560, 9728}};
    const KernelLevel levels[] = {KernelLevel::Avx2, KernelLevel::AvxVnni, KernelLevel::Avx512Vnni};
    for (const auto &s : shapes) {
        Matrix w(s.rows, s.cols);
        Random r(1);
        std::vector<float> x(std::size_t(512 * s.cols));
        for (auto &v : x)
            v = float(r.uniform() - 0.5);
        std::vector<float> y(std::size_t(512 * s.rows));
        for (KernelLevel level : levels) {
            if (level > detectedKernelLevel())
                continue;
            setKernelLevelCap(level);
            for (int threads : {1, all}) {
                ThreadPool::shared().resize(threads);
                // Best of several runs: other work on the machine only slows a run down.
                quantizedMatmul(w.m, x.data(), 1, y.data());
                double gemv = 1e30, gemm = 1e30;
                for (int i = 0; i < 30; ++i) {
                    const double t0 = now();
                    quantizedMatmul(w.m, x.data(), 1, y.data());
                    gemv = std::min(gemv, now() - t0);
                }
                const int64_t tokens = threads == 1 ? 64 : 512;
                quantizedMatmul(w.m, x.data(), tokens, y.data());
                for (int i = 0; i < 3; ++i) {
                    const double t0 = now();
                    quantizedMatmul(w.m, x.data(), tokens, y.data());
                    gemm = std::min(gemm, now() - t0);
                }
                std::printf("%-20s %-12s %d thr: GEMV %6.2f ms %6.1f GB/s | GEMM %3lld tok %7.1f GMAC/s\n", s.name,
                            kernelLevelName(level), threads, gemv * 1e3, double(w.m.bytes()) / gemv / 1e9,
                            (long long)tokens, double(s.rows * s.cols * tokens) / gemm / 1e9);
            }
        }
    }
    return 0;
}
