// The int8 weight products on their own, on the matrix shapes of Whisper small and Parakeet:
// one token (decode) as GB/s of weights streamed, many tokens (an encoder window) as GMAC/s,
// every int8 kernel of the table this CPU runs on the passes the choice may give it,
// against OpenBLAS on the same weights in f32, at 4 threads; each line names the kernel it timed.
//
//     bench_int8_matmul [threads]

#include "core/CpuName.h"

#include "inference/core/Blas.h"
#include "inference/core/Int8Matrix.h"
#include "inference/core/Sampler.h"
#include "inference/core/ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace sorvin::inference;

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Best of `reps` runs, in seconds.
template <class F>
double best(int reps, F &&f)
{
    double b = 1e9;
    for (int i = 0; i < reps; ++i) {
        const double t = now();
        f();
        b = std::min(b, now() - t);
    }
    return b;
}

}  // namespace

int main(int argc, char **argv)
{
    const int threads = argc > 1 ? std::atoi(argv[1]) : 4;
    ThreadPool::shared().resize(threads);
    std::printf("%s, threads: %d\n", sorvin::bench::machineLine().c_str(), ThreadPool::shared().size());
    struct Shape {
        const char *name;
        int64_t rows, cols, tokens;
    } shapes[] = {{"whisper q 768x768", 768, 768, 1},          {"whisper fc1 3072x768", 3072, 768, 1},
                  {"whisper fc2 768x3072", 768, 3072, 1},      {"whisper logits 51865x768", 51865, 768, 1},
                  {"whisper q 768x768", 768, 768, 1500},       {"whisper fc1 3072x768", 3072, 768, 1500},
                  {"whisper fc2 768x3072", 768, 3072, 1500},   {"parakeet ff 4096x1024", 4096, 1024, 125},
                  {"parakeet ff 1024x4096", 1024, 4096, 125}};
    std::printf("%-26s %7s %12s %12s %14s  %s\n", "shape", "tokens", "int8 ms", "f32 ms", "int8 rate", "int8 kernel");
    for (const Shape &s : shapes) {
        Random r(uint64_t(s.rows * 7 + s.cols));
        std::vector<float> w(std::size_t(s.rows * s.cols)), x(std::size_t(s.tokens * s.cols)),
            y(std::size_t(s.tokens * s.rows));
        for (auto &v : w)
            v = float(r.uniform() - 0.5) * 0.1f;
        for (auto &v : x)
            v = float(r.uniform() - 0.5);
        auto m = Int8Matrix::quantize(w.data(), s.rows, s.cols);
        const int reps = s.tokens == 1 ? 50 : 5;
        const double f = best(reps, [&] { linear(x.data(), s.tokens, s.cols, w.data(), s.rows, nullptr, y.data()); });
        for (const Int8Kernel &kernel : Int8Matrix::kernels()) {
            if (!kernel.runsHere() || kernel.exact || !kernel.takes(s.tokens))
                continue;
            const double q = best(reps, [&] { kernel.run(m, x.data(), s.tokens, nullptr, y.data(), nullptr); });
            if (s.tokens == 1)
                std::printf("%-26s %7lld %12.3f %12.3f %9.1f GB/s  %s\n", s.name, (long long)s.tokens, q * 1e3,
                            f * 1e3, double(m.bytes()) / q / 1e9, kernel.name);
            else
                std::printf("%-26s %7lld %12.3f %12.3f %7.0f GMAC/s  %s\n", s.name, (long long)s.tokens, q * 1e3,
                            f * 1e3, double(s.rows * s.cols * s.tokens) / q / 1e9, kernel.name);
        }
    }
    return 0;
}
