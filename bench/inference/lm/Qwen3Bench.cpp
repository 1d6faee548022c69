// Qwen3-4B speed on this machine: a random-weight model of the real shape in the real 4-bit
// layout (written to a temporary folder, never committed): prompt tokens/s for 512 tokens on 4 and
// all threads (those the process may run on); decode tokens/s at 1, 2, 4 and all threads at
// contexts of 512 and 2,048 tokens, against the bound the read bandwidth of as many threads sets;
// the cost of a speculative verify step of several tokens; peak memory at a 2,048-token context;
// the model's resident size beside its size on disk; decode on 2 and 4 threads again while a
// second process holds most of the available memory (MemoryHog.h: all but --leave GB, default
// 3), printed beside the rows without it.
//
//   bench_qwen3 [folder] [--steps | --ways | --decode] [--leave GB]
//   (folder default: $TMPDIR or /tmp, "sorvin-bench-qwen3-4b"; reused when present)
//
// Every decode row names the load average beside it: other programs' use of the cores and of the
// memory bandwidth slows decoding most.
//
// --decode runs only the decode rows at 512 of context (against the bound, then beside the hog and
// after it): a short run to repeat in the quiet minutes of a shared machine.
//
// --steps instead times only a 512-token prompt prefilled in steps of 8, 16, 32, 64 and 512
// tokens on the threads the process may run on: what prefilling in short aligned steps (as the
// clean-up does, so that its prefix cache can take any multiple of the step) costs.
//
// --ways instead times the weight stream of a decode step (every matrix once against one token,
// on 4 threads) over three ways of holding the weights, each without and then with the memory
// hog: a private file mapping populated with MAP_POPULATE and asked for again with MADV_WILLNEED
// before each window (as before a clean-up); the same mapping with as much of it locked as
// RLIMIT_MEMLOCK allows; and memory of the process's own, the weights copied in and the file's
// pages let go (what the model does). It prints the resident size (anonymous and file pages) of
// each.

#include "core/CpuName.h"
#include "core/MemoryBandwidth.h"
#include "core/MemoryHog.h"

#include "inference/core/Cpu.h"
#include "inference/core/Half.h"
#include "inference/core/QuantMatmul.h"
#include "inference/core/Safetensors.h"
#include "inference/core/Sampler.h"
#include "inference/core/ThreadPool.h"
#include "inference/lm/Qwen3Model.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

using namespace sorvin::inference;
using namespace sorvin::inference::lm;

namespace {

constexpr int kHidden = 2560, kInter = 9728, kLayers = 36, kHeads = 32, kKvHeads = 8, kHeadDim = 128;
constexpr int kVocab = 151936;

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long peakRssKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// Random codes and plausible scales: weights of about +-0.05, like a trained layer's.
struct Generated {
    std::vector<std::vector<uint8_t>> blobs;
    std::vector<TensorView> views;
    Random rng{42};

    void add(const std::string &name, DType type, std::vector<int64_t> shape, const std::function<void(uint8_t *, std::size_t)> &fill)
    {
        TensorView v;
        v.name = name;
        v.dtype = type;
        v.shape = std::move(shape);
        v.bytes = std::size_t(v.numel()) * dtypeSize(type);
        blobs.emplace_back(v.bytes);
        fill(blobs.back().data(), v.bytes);
        v.data = blobs.back().data();
        views.push_back(std::move(v));
    }
    void quantized(const std::string &prefix, int64_t out, int64_t in)
    {
        add(prefix + ".weight", DType::U32, {out, in / 8}, [&](uint8_t *p, std::size_t n) {
            for (std::size_t i = 0; i + 8 <= n; i += 8) {
                const uint64_t r = rng.next();
                std::memcpy(p + i, &r, 8);
            }
        });
        const float scale = 0.1f / 15.0f;
        add(prefix + ".scales", DType::BF16, {out, in / 64}, [&](uint8_t *p, std::size_t n) {
            auto *h = reinterpret_cast<uint16_t *>(p);
            for (std::size_t i = 0; i < n / 2; ++i)
                h[i] = f32ToBf16(scale * float(0.5 + rng.uniform()));
        });
        add(prefix + ".biases", DType::BF16, {out, in / 64}, [&](uint8_t *p, std::size_t n) {
            auto *h = reinterpret_cast<uint16_t *>(p);
            for (std::size_t i = 0; i < n / 2; ++i)
                h[i] = f32ToBf16(-7.5f * scale);
        });
    }
    void ones(const std::string &name, int64_t n)
    {
        add(name, DType::BF16, {n}, [&](uint8_t *p, std::size_t bytes) {
            auto *h = reinterpret_cast<uint16_t *>(p);
            for (std::size_t i = 0; i < bytes / 2; ++i)
                h[i] = f32ToBf16(1.0f);
        });
    }
};

bool writeModel(const std::filesystem::path &dir)
{
    std::filesystem::create_directories(dir);
    nlohmann::json config = {
        {"model_type", "qwen3"}, {"hidden_size", kHidden}, {"intermediate_size", kInter},
        {"num_hidden_layers", kLayers}, {"num_attention_heads", kHeads}, {"num_key_value_heads", kKvHeads},
        {"head_dim", kHeadDim}, {"vocab_size", kVocab}, {"rms_norm_eps", 1e-6}, {"rope_theta", 1000000.0},
        {"tie_word_embeddings", true}, {"eos_token_id", 151645},
        {"quantization", {{"group_size", 64}, {"bits", 4}}},
    };
    std::ofstream(dir / "config.json") << config.dump(2);
    // One file per few layers keeps the generator's own memory small.
    auto shard = [&](int index, const std::function<void(Generated &)> &make) {
        Generated g;
        make(g);
        const auto path = dir / ("model-" + std::to_string(index) + ".safetensors");
        auto ok = writeSafetensors(path.string(), g.views, {{"format", "mlx"}});
        if (!ok)
            std::fprintf(stderr, "%s\n", ok.error().description.toStdString().c_str());
        return bool(ok);
    };
    if (!shard(0, [](Generated &g) {
            g.quantized("model.embed_tokens", kVocab, kHidden);
            g.ones("model.norm.weight", kHidden);
        }))
        return false;
    for (int l = 0; l < kLayers; l += 6) {
        if (!shard(1 + l / 6, [l](Generated &g) {
                for (int i = l; i < l + 6 && i < kLayers; ++i) {
                    const std::string p = "model.layers." + std::to_string(i) + ".";
                    g.quantized(p + "self_attn.q_proj", kHeads * kHeadDim, kHidden);
                    g.quantized(p + "self_attn.k_proj", kKvHeads * kHeadDim, kHidden);
                    g.quantized(p + "self_attn.v_proj", kKvHeads * kHeadDim, kHidden);
                    g.quantized(p + "self_attn.o_proj", kHidden, kHeads * kHeadDim);
                    g.quantized(p + "mlp.gate_proj", kInter, kHidden);
                    g.quantized(p + "mlp.up_proj", kInter, kHidden);
                    g.quantized(p + "mlp.down_proj", kHidden, kInter);
                    g.ones(p + "input_layernorm.weight", kHidden);
                    g.ones(p + "post_attention_layernorm.weight", kHidden);
                    g.ones(p + "self_attn.q_norm.weight", kHeadDim);
                    g.ones(p + "self_attn.k_norm.weight", kHeadDim);
                }
            }))
            return false;
    }
    std::ofstream(dir / "complete").put('1');
    return true;
}

std::vector<int32_t> promptTokens(int n)
{
    std::vector<int32_t> t(static_cast<std::size_t>(n));
    Random r(3);
    for (auto &x : t)
        x = int32_t(r.next() % 150000);
    return t;
}

void trimTo(std::vector<KVCache> &caches, int64_t positions)
{
    for (auto &c : caches)
        c.trim(c.offset() - positions);
}

// Decode tokens/s at the caches' context: the best of three windows of `steps` tokens (other work
// on the machine only ever slows a window down); the context is cut back after each window.
double decodeSpeed(Qwen3Model &model, std::vector<KVCache> &caches, int steps)
{
    const int64_t context = caches.front().offset();
    std::vector<float> logits(static_cast<std::size_t>(kVocab));
    int32_t tok = 1;
    (void)model.forward(&tok, 1, caches, logits.data());  // warm
    trimTo(caches, context);
    double best = 0.0;
    for (int window = 0; window < 3; ++window) {
        const double start = now();
        for (int i = 0; i < steps; ++i) {
            (void)model.forward(&tok, 1, caches, logits.data());
            tok = int32_t(argmax(logits.data(), kVocab));
        }
        best = std::max(best, steps / (now() - start));
        trimTo(caches, context);
    }
    return best;
}

// Seconds of one forward pass of `count` tokens at the caches' context (a speculative verify
// step), the best of `runs`.
double stepSeconds(Qwen3Model &model, std::vector<KVCache> &caches, int count, int runs)
{
    const int64_t context = caches.front().offset();
    std::vector<float> logits(static_cast<std::size_t>(kVocab) * std::size_t(count));
    const auto tokens = promptTokens(count);
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        const double start = now();
        (void)model.forward(tokens.data(), count, caches, logits.data(), count);
        best = std::min(best, now() - start);
        trimTo(caches, context);
    }
    return best;
}

// Prompt tokens/s for 512 tokens on a fresh cache, the best of three.
double promptSpeed(Qwen3Model &model)
{
    std::vector<float> logits(static_cast<std::size_t>(kVocab));
    const auto prompt = promptTokens(512);
    double s = 1e30;
    for (int run = 0; run < 3; ++run) {
        auto caches = model.makeCaches();
        const double start = now();
        (void)model.forward(prompt.data(), 512, caches, logits.data());
        s = std::min(s, now() - start);
    }
    return 512 / s;
}

// Seconds of a 512-token prompt on a fresh cache prefilled `step` tokens per pass, the best of two.
double promptSeconds(Qwen3Model &model, int step)
{
    constexpr int n = 512;
    std::vector<float> logits(static_cast<std::size_t>(kVocab));
    const auto prompt = promptTokens(n);
    double s = 1e30;
    for (int run = 0; run < 2; ++run) {
        auto caches = model.makeCaches();
        const double start = now();
        for (int at = 0; at < n; at += step) {
            const int count = std::min(step, n - at);
            (void)model.forward(prompt.data() + at, count, caches, at + count == n ? logits.data() : nullptr);
        }
        s = std::min(s, now() - start);
    }
    return s;
}

constexpr double kGB = 1e9;

// "resident 2.31 GB (anonymous 2.29, file 0.02)"
std::string residentLine()
{
    char line[128];
    std::snprintf(line, sizeof line, "resident %.2f GB (anonymous %.2f, file %.2f)",
                  double(sorvin::bench::selfStatusBytes("VmRSS")) / kGB,
                  double(sorvin::bench::selfStatusBytes("RssAnon")) / kGB,
                  double(sorvin::bench::selfStatusBytes("RssFile")) / kGB);
    return line;
}

std::vector<std::filesystem::path> weightFiles(const std::filesystem::path &dir)
{
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".safetensors")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

uint64_t weightFileBytes(const std::filesystem::path &dir)
{
    uint64_t total = 0;
    for (const auto &f : weightFiles(dir))
        total += std::filesystem::file_size(f);
    return total;
}

// A memory hog holding all but `leave` of the available memory, announced; nullptr (and said so)
// where it could not start.
std::unique_ptr<sorvin::bench::MemoryHog> startHog(double leaveGB)
{
    auto hog = sorvin::bench::MemoryHog::start(uint64_t(leaveGB * kGB));
    if (!hog) {
        std::printf("memory hog: could not hold the available memory less %.1f GB\n", leaveGB);
        return nullptr;
    }
    std::printf("memory hog: a second process holds %.1f GB, %.1f GB left available, load average %s\n",
                double(hog->bytes()) / kGB, double(sorvin::bench::memInfoBytes("MemAvailable")) / kGB,
                sorvin::bench::loadAverage().c_str());
    std::fflush(stdout);
    return hog;
}

// ---- --ways: the weights of a decode step held three ways ----

// The 4-bit matrices of the model's files as views into read-only private mappings of them, in
// the order a decode step reads them (the layers, then the tied output head).
struct MappedModel {
    std::vector<std::pair<void *, std::size_t>> maps;
    std::vector<QuantizedMatrix> matrices;

    MappedModel() = default;
    MappedModel(const MappedModel &) = delete;
    MappedModel &operator=(const MappedModel &) = delete;
    ~MappedModel() { unmap(); }
    void unmap()
    {
        for (auto &[p, n] : maps)
            munmap(p, n);
        maps.clear();
    }
};

bool mapModel(const std::filesystem::path &dir, int flags, MappedModel &out)
{
    std::map<std::string, const uint8_t *> tensors;
    for (const auto &path : weightFiles(dir)) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const auto size = std::size_t(std::filesystem::file_size(path));
        void *p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | flags, fd, 0);
        close(fd);
        if (p == MAP_FAILED)
            return false;
        out.maps.emplace_back(p, size);
        const auto *bytes = static_cast<const uint8_t *>(p);
        uint64_t headerLen = 0;
        std::memcpy(&headerLen, bytes, 8);
        const auto header = nlohmann::json::parse(bytes + 8, bytes + 8 + headerLen, nullptr, false);
        if (header.is_discarded())
            return false;
        for (auto it = header.begin(); it != header.end(); ++it) {
            if (it.key() != "__metadata__")
                tensors[it.key()] = bytes + 8 + headerLen + (*it)["data_offsets"][0].get<uint64_t>();
        }
    }
    auto add = [&](const std::string &prefix, int64_t rows, int64_t cols) {
        QuantizedMatrix m;
        m.rows = rows;
        m.cols = cols;
        m.packed = reinterpret_cast<const uint32_t *>(tensors[prefix + ".weight"]);
        m.scales = tensors[prefix + ".scales"];
        m.biases = tensors[prefix + ".biases"];
        out.matrices.push_back(m);
        return m.validate().ok();
    };
    bool ok = true;
    for (int l = 0; l < kLayers; ++l) {
        const std::string p = "model.layers." + std::to_string(l) + ".";
        ok = ok && add(p + "self_attn.q_proj", kHeads * kHeadDim, kHidden)
             && add(p + "self_attn.k_proj", kKvHeads * kHeadDim, kHidden)
             && add(p + "self_attn.v_proj", kKvHeads * kHeadDim, kHidden)
             && add(p + "self_attn.o_proj", kHidden, kHeads * kHeadDim) && add(p + "mlp.gate_proj", kInter, kHidden)
             && add(p + "mlp.up_proj", kInter, kHidden) && add(p + "mlp.down_proj", kHidden, kInter);
    }
    return ok && add("model.embed_tokens", kVocab, kHidden);
}

// Seconds of one pass over every matrix against one token: the best mean of two windows.
double streamSeconds(const std::vector<QuantizedMatrix> &matrices, int steps)
{
    std::vector<float> x(static_cast<std::size_t>(kInter)), y(static_cast<std::size_t>(kVocab));
    Random r(5);
    for (auto &v : x)
        v = float(r.uniform() - 0.5);
    double best = 1e30;
    for (int window = 0; window < 2; ++window) {
        const double start = now();
        for (int i = 0; i < steps; ++i) {
            for (const auto &m : matrices)
                quantizedMatmul(m, x.data(), 1, y.data());
        }
        best = std::min(best, (now() - start) / steps);
    }
    return best;
}

// One way: the stream without the hog, then with it (before each window `before` runs, as it
// would before a clean-up), and the resident size of each.
void timeWay(const char *name, const std::vector<QuantizedMatrix> &matrices, double bytes, double leaveGB,
             const std::function<void()> &before)
{
    before();
    (void)streamSeconds(matrices, 1);  // warm
    const double quiet = streamSeconds(matrices, 6);
    std::printf("%s: %.2f steps/s (%.1f GB/s), %s\n", name, 1 / quiet, bytes / quiet / kGB, residentLine().c_str());
    std::fflush(stdout);
    auto hog = startHog(leaveGB);
    if (!hog)
        return;
    before();
    const double busy = streamSeconds(matrices, 3);
    std::printf("%s, memory hog: %.2f steps/s (%.1f GB/s, %.0f%% of the row without it), %s%s\n", name, 1 / busy,
                bytes / busy / kGB, 100.0 * quiet / busy, residentLine().c_str(),
                hog->alive() ? "" : "; the kernel ended the hog meanwhile");
    hog.reset();
    // Once more without it: the machine's other load changes from one minute to the next.
    before();
    const double after = streamSeconds(matrices, 6);
    std::printf("%s, the hog ended: %.2f steps/s (%.1f GB/s)\n", name, 1 / after, bytes / after / kGB);
    std::fflush(stdout);
}

int measureWays(const std::filesystem::path &dir, double leaveGB)
{
    ThreadPool::shared().resize(std::min(4, ThreadPool::hardwareThreads()));
    std::printf("the weight stream of a decode step (every matrix once, one token), %d threads; %s before\n",
                ThreadPool::shared().size(), residentLine().c_str());
    {
        MappedModel mapped;
        if (!mapModel(dir, MAP_POPULATE, mapped)) {
            std::fprintf(stderr, "could not map the weights of %s\n", dir.c_str());
            return 1;
        }
        double bytes = 0;
        for (const auto &m : mapped.matrices)
            bytes += double(m.bytes());
        auto willNeed = [&] {
            for (auto &[p, n] : mapped.maps)
                madvise(p, n, MADV_WILLNEED);
        };
        timeWay("file mapping, MAP_POPULATE + MADV_WILLNEED", mapped.matrices, bytes, leaveGB, willNeed);

        rlimit limit{};
        getrlimit(RLIMIT_MEMLOCK, &limit);
        std::size_t allowed = limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : std::size_t(limit.rlim_cur), locked = 0;
        for (auto &[p, n] : mapped.maps) {
            const std::size_t take = std::min(n, allowed - locked) / 4096 * 4096;
            if (take > 0 && mlock(p, take) == 0)
                locked += take;
        }
        char name[160];
        std::snprintf(name, sizeof name, "the same mapping, %.3f GB of %.2f locked (RLIMIT_MEMLOCK)",
                      double(locked) / kGB, bytes / kGB);
        timeWay(name, mapped.matrices, bytes, leaveGB, willNeed);
        for (auto &[p, n] : mapped.maps)
            munlock(p, n);
    }
    {
        MappedModel mapped;
        if (!mapModel(dir, 0, mapped))
            return 1;
        std::vector<std::unique_ptr<StackedMatrix>> own;
        std::vector<QuantizedMatrix> views;
        double bytes = 0;
        for (const auto &m : mapped.matrices) {
            auto s = StackedMatrix::stack({m});
            if (!s)
                return 1;
            views.push_back(s.value()->matrix);
            bytes += double(m.bytes());
            own.push_back(std::move(s.value()));
        }
        mapped.unmap();
        // The file's pages in the page cache are no longer needed.
        for (const auto &path : weightFiles(dir)) {
            if (int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
                posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                close(fd);
            }
        }
        timeWay("memory of our own (copied in, the file let go)", views, bytes, leaveGB, [] {});
    }
    std::printf("load average at the end: %s\n", sorvin::bench::loadAverage().c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    namespace fs = std::filesystem;
    const char *tmp = std::getenv("TMPDIR");
    bool stepsOnly = false, ways = false, decodeOnly = false;
    double leaveGB = 3.0;
    fs::path dir = fs::path(tmp ? tmp : "/tmp") / "sorvin-bench-qwen3-4b";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--steps")
            stepsOnly = true;
        else if (arg == "--ways")
            ways = true;
        else if (arg == "--decode")
            decodeOnly = true;
        else if (arg == "--leave" && i + 1 < argc)
            leaveGB = std::atof(argv[++i]);
        else
            dir = arg;
    }
    const int all = ThreadPool::hardwareThreads();
    // The 4-bit products' kernels as this CPU runs them: one token, a verify pass, a prompt step.
    QuantizedMatrix layout;
    std::printf("%s; decode: %s; verify pass: %s; prompt: %s; threads available: %d, load average %s\n",
                sorvin::bench::machineLine().c_str(), quantKernelFor(layout, 1).name,
                quantKernelFor(layout, 7).name, quantKernelFor(layout, 512).name, all, sorvin::bench::loadAverage().c_str());

    if (!fs::exists(dir / "complete")) {
        const double t0 = now();
        std::printf("generating a random Qwen3-4B (4-bit, group 64) in %s ...\n", dir.c_str());
        std::fflush(stdout);
        if (!writeModel(dir))
            return 1;
        std::printf("  written in %.1f s\n", now() - t0);
    }
    if (ways)
        return measureWays(dir, leaveGB);
    const double t0 = now();
    auto loaded = Qwen3Model::load(dir.string());
    if (!loaded) {
        std::fprintf(stderr, "load failed: %s\n", loaded.error().description.toStdString().c_str());
        return 1;
    }
    Qwen3Model &model = *loaded.value();
    const double perToken = double(model.weightBytes());
    std::printf("loaded in %.2f s; weights read per token: %.2f GB; the files %.2f GB on disk, the process %s\n",
                now() - t0, perToken / 1e9, double(weightFileBytes(dir)) / kGB, residentLine().c_str());

    if (stepsOnly) {
        ThreadPool::shared().resize(all);
        (void)promptSeconds(model, 512);  // warm
        std::printf("prompt of 512 tokens, %d threads, best of 2, by step:", all);
        for (int step : {8, 16, 32, 64, 512}) {
            const double s = promptSeconds(model, step);
            std::printf(" %d: %.2f s (%.1f tokens/s)", step, s, 512 / s);
            std::fflush(stdout);
        }
        std::printf("\nload average at the end: %s\n", sorvin::bench::loadAverage().c_str());
        return 0;
    }

    for (int threads : {4, all}) {
        if (decodeOnly)
            break;
        ThreadPool::shared().resize(threads);
        std::printf("prompt, 512 tokens, %d threads: %.1f tokens/s (best of 3)\n", threads, promptSpeed(model));
        std::fflush(stdout);
        if (threads == all)
            break;
    }

    // Contexts of 512 and 2,048 tokens: four prefill steps of 512, the first one copied.
    ThreadPool::shared().resize(all);
    auto long2048 = model.makeCaches();
    std::vector<KVCache> short512;
    {
        const auto prompt = promptTokens(2048);
        for (int at = 0; at < (decodeOnly ? 512 : 2048); at += 512) {
            (void)model.forward(prompt.data() + at, 512, long2048, nullptr);
            if (at == 0)
                short512 = long2048;
        }
    }
    if (!decodeOnly)
        std::printf("peak memory (resident, weights mapped in) at a 2,048-token context: %.2f GB\n",
                    peakRssKb() / 1048576.0);

    // The bound at each thread count is the read bandwidth those threads reach on their own.
    std::map<int, double> quietDecode;
    {
        sorvin::bench::ReadBandwidth probe;
        for (int threads : {1, 2, 4, all}) {
            if (threads > all)
                continue;
            ThreadPool::shared().resize(threads);
            const double bandwidth = probe.measure();
            const double bound = bandwidth * 1e9 / perToken;
            const int steps = threads == 1 ? 4 : 12;
            const double at512 = decodeSpeed(model, short512, steps);
            quietDecode[threads] = at512;
            std::printf("decode, %d thread%s: %.2f tokens/s at 512 of context (%.0f%% of the bound %.1f tokens/s, "
                        "%.1f GB/s)",
                        threads, threads == 1 ? "" : "s", at512, 100.0 * at512 / bound, bound, bandwidth);
            if (!decodeOnly) {
                const double at2048 = decodeSpeed(model, long2048, steps);
                std::printf(", %.2f at 2,048 (%.0f%% slower)", at2048, 100.0 * (at512 / at2048 - 1.0));
            }
            std::printf(", load average %s\n", sorvin::bench::loadAverage().c_str());
            std::fflush(stdout);
            if (threads == all)
                break;
        }
    }  // the probe's buffer is let go before the hog takes the memory

    // The same decode while a second process holds most of the available memory, then once more
    // without it: the machine's other load changes from one minute to the next.
    // The machine's other load drifts over the minutes these rows take: the hog's row counts against
    // the mean of the rows before and after it.
    std::printf("before the hog: %s\n", residentLine().c_str());
    std::map<int, double> hogDecode;
    if (auto hog = startHog(leaveGB)) {
        for (int threads : {2, 4}) {
            if (!quietDecode.count(threads))
                continue;
            ThreadPool::shared().resize(threads);
            const double at512 = decodeSpeed(model, short512, 12);
            hogDecode[threads] = at512;
            std::printf("decode, %d threads, memory hog: %.2f tokens/s at 512 of context (%.0f%% of the row without "
                        "it), %s, load average %s%s\n",
                        threads, at512, 100.0 * at512 / quietDecode[threads], residentLine().c_str(),
                        sorvin::bench::loadAverage().c_str(), hog->alive() ? "" : "; the kernel ended the hog meanwhile");
            std::fflush(stdout);
        }
        hog.reset();
        for (int threads : {2, 4}) {
            if (!quietDecode.count(threads))
                continue;
            ThreadPool::shared().resize(threads);
            const double at512 = decodeSpeed(model, short512, 12);
            std::printf("decode, %d threads, the hog ended: %.2f tokens/s at 512 of context (%.0f%% of the first row "
                        "without it; the hog's row %.0f%% of the mean of the rows before and after it), load average "
                        "%s\n",
                        threads, at512, 100.0 * at512 / quietDecode[threads],
                        200.0 * hogDecode[threads] / (quietDecode[threads] + at512), sorvin::bench::loadAverage().c_str());
            std::fflush(stdout);
        }
    }

    if (decodeOnly) {
        std::printf("load average at the end: %s\n", sorvin::bench::loadAverage().c_str());
        return 0;
    }
    ThreadPool::shared().resize(4);
    const double one = stepSeconds(model, short512, 1, 5);
    std::printf("verify steps at 512 of context, 4 threads:");
    for (int count : {2, 3, 4, 5, 6, 7, 8, 12, 16})
        std::printf(" %d tokens %.2fx", count, stepSeconds(model, short512, count, 5) / one);
    std::printf(" (of one token, %.0f ms)\n", one * 1e3);
    std::printf("load average at the end: %s\n", sorvin::bench::loadAverage().c_str());
    return 0;
}
