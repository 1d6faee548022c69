// The 4-bit kernels on their own, on the matrix shapes of Qwen3-4B: matrix-vector (decode) as GB/s
// of weights streamed from memory (half a gigabyte of copies of the matrix in turn), matrix-matrix
// (a 512-token prompt) as GMAC/s, for every kernel of the table this CPU runs (the scalar
// reference path aside: minutes on these shapes), on one thread, four and all of them; each line
// names the kernel it timed. A kernel the choice takes only for longer passes (the AMX tiles)
// shows no GEMV.

#include "core/CpuName.h"
#include "core/MemoryBandwidth.h"

#include "inference/core/Cpu.h"
#include "inference/core/Half.h"
#include "inference/core/QuantMatmul.h"
#include "inference/core/Sampler.h"
#include "inference/core/ThreadPool.h"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <algorithm>
#include <cstring>

using namespace sorvin::inference;

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The calling thread's CPU time: on one thread (the caller runs the product itself) the work
// done per second of it holds on a busy machine too, where wall time counts the waits for a core.
double threadCpuNow()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

struct Matrix {
    std::vector<uint32_t> packed;
    std::vector<uint16_t> scales, biases;
    QuantizedMatrix m;
    Matrix(const Matrix &other) : packed(other.packed), scales(other.scales), biases(other.biases), m(other.m)
    {
        m.packed = packed.data();
        m.scales = scales.data();
        m.biases = biases.data();
    }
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
    std::printf("%s (detected: %s); threads: %d\n", sorvin::bench::machineLine().c_str(),
                kernelLevelName(detectedKernelLevel()), all);
    std::printf("memory read bandwidth: %.1f GB/s\n", sorvin::bench::measureReadBandwidth());
    struct Shape {
        const char *name;
        int64_t rows, cols;
    } shapes[] = {{"q_proj 4096x2560", 4096, 2560}, {"gate_proj 9728x2560", 9728, 2560}, {"down_proj 2560x9728", 2560, 9728}};
    for (const auto &s : shapes) {
        Matrix w(s.rows, s.cols);
        // One token reads the weights from memory, as decoding does: copies of the matrix far beyond
        // the last-level cache, taken in turn.
        const auto copies = std::size_t(std::max<int64_t>(1, (int64_t(512) << 20) / w.m.bytes()));
        std::vector<Matrix> stream(copies, w);
        Random r(1);
        std::vector<float> x(std::size_t(512 * s.cols));
        for (auto &v : x)
            v = float(r.uniform() - 0.5);
        std::vector<float> y(std::size_t(512 * s.rows));
        for (const QuantKernel &kernel : quantKernels()) {
            if (kernel.level == KernelLevel::Scalar || !kernel.runsHere())
                continue;
            const QuantProduct product = kernel.run;
            const bool gemvToo = kernel.takes(1);
            int previous = 0;  // {1, 4, all}, each count once
            for (int threads : {1, 4, all}) {
                if (threads > all || threads <= previous)
                    continue;
                previous = threads;
                ThreadPool::shared().resize(threads);
                // Best of several runs: other work on the machine only slows a run down.
                double gemv = 1e30, gemm = 1e30, gemvCpu = 1e30, gemmCpu = 1e30;
                if (gemvToo) {
                    product(w.m, x.data(), 1, y.data(), nullptr);
                    for (int i = 0; i < 3; ++i) {
                        const double t0 = now(), c0 = threadCpuNow();
                        for (const Matrix &c : stream)
                            product(c.m, x.data(), 1, y.data(), nullptr);
                        gemv = std::min(gemv, (now() - t0) / double(copies));
                        gemvCpu = std::min(gemvCpu, (threadCpuNow() - c0) / double(copies));
                    }
                }
                const int64_t tokens = threads == 1 ? 64 : 512;
                product(w.m, x.data(), tokens, y.data(), nullptr);
                for (int i = 0; i < 3; ++i) {
                    const double t0 = now(), c0 = threadCpuNow();
                    product(w.m, x.data(), tokens, y.data(), nullptr);
                    gemm = std::min(gemm, now() - t0);
                    gemmCpu = std::min(gemmCpu, threadCpuNow() - c0);
                }
                const double bytes = double(w.m.bytes()), macs = double(s.rows * s.cols * tokens);
                std::printf("%-20s %-20s %d thr: ", s.name, kernel.name, threads);
                if (gemvToo)
                    std::printf("GEMV %6.2f ms %6.1f GB/s | ", gemv * 1e3, bytes / gemv / 1e9);
                std::printf("GEMM %3lld tok %7.1f GMAC/s", (long long)tokens, macs / gemm / 1e9);
                if (threads == 1) {
                    std::printf("; per CPU second: ");
                    if (gemvToo)
                        std::printf("GEMV %.1f GB, ", bytes / gemvCpu / 1e9);
                    std::printf("GEMM %.1f GMAC", macs / gemmCpu / 1e9);
                }
                std::printf("\n");
            }
        }
    }
    return 0;
}
