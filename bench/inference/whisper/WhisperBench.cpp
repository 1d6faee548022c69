// Whisper speed on this machine, float and int8 weights side by side, each figure the minimum
// and the median of several runs (the machine may be shared):
//  - OpenAI's Whisper base with its real weights (tools/convert_ct2_whisper.py caches them) on
//    10 s of recorded English;
//  - the shape of KB-Whisper small (d_model 768, 12 + 12 layers, 51,865 tokens, f32 as the hub's
//    checkpoint) with random weights, generated into a temporary folder, on a 10 s clip decoded
//    to 40 tokens (a Swedish dictation's length), so the figures are those of its arithmetic.
//
// Each part says which precision the runtime takes by default on this CPU and which was faster
// here, and which int8 kernels ran.
//
//     bench_whisper [--threads 4] [--repeat 5] [--base DIR] [--keep-model DIR] [--level scalar|avx2]
//                   [--small int8|float]
//       --level caps the kernels, as on a CPU without the higher ones
//       --small measures only the small shape, only at that precision (for a profile of it)
#include "core/CpuName.h"

#include "inference/core/Cpu.h"
#include "inference/core/Int8Matrix.h"
#include "inference/core/Ops.h"
#include "inference/core/Safetensors.h"
#include "inference/core/ThreadPool.h"
#include "inference/whisper/WhisperDecoding.h"
#include "support/RecordedSpeech.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace sorvin::inference;
using namespace sorvin::inference::whisper;

namespace {

// Times load and transcription for two Whisper models, first with float and then with int8
// weights, and prints a table for each. main parses the flags, caps the kernels and sizes the
// thread pool before any model loads, then hands each model folder to measure. That fills a Runs
// with one Figures per timed transcription, which printRow and printChoice reduce to minimum and
// median. The second model comes from makeModel, which writes weights, configuration and tokenizer
// from the constants below. Apart from the thread pool and the kernel cap, both process-wide,
// state passes through arguments.
constexpr int dModel = 768, layers = 12, heads = 12, ffn = 3072, vocab = 51865, melBins = 80;
// These sizes feed both the tensor shapes and config.json in makeModel, so changing one here keeps
// the two files in step.
constexpr int sourcePositions = 1500, targetPositions = 448;

// Seconds on the steady clock, so a change of the system time cannot distort a difference. Only
// differences between two calls mean anything.
double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A xorshift generator with a fixed start, so each new Rng yields the same sequence and every run
// gets the same weights and audio. The state must never be zero, since the shifts and xors would
// then keep it at zero.
struct Rng {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    float next()  // uniform in [-1, 1)
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        // The top 24 bits give 0 to 2^24 - 1. Subtracting 2^23 and dividing by it maps 0 to -1,
        // 2^23 to 0, and the largest value to just under 1. A float holds each of these integers
        // exactly.
        return float(int64_t(s >> 40) - (1ll << 23)) / float(1ll << 23);
    }
};

// Writes a complete model folder: it lists name, shape and fill of each tensor first, then
// allocates and fills them, and last writes the two JSON files. All weights are in memory at once;
// the token embedding alone is 51,865 x 768 floats, about 159 MB. A failed write of the weights
// ends the process.
void makeModel(const fs::path &dir)
{
    fs::create_directories(dir);
    std::vector<std::string> names;
    std::vector<std::vector<int64_t>> shapes;
    std::vector<float> fills;  // 0: random, otherwise a constant
    // Keeps the three lists parallel: index i in names, shapes and fills describes one tensor, and
    // the loop further down relies on that.
    auto add = [&](std::string name, std::vector<int64_t> shape, float fill = 0.0f) {
        names.push_back(std::move(name));
        shapes.push_back(std::move(shape));
        fills.push_back(fill);
    };
    auto attention = [&](const std::string &p) {
        for (const char *part : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
            add(p + "." + part + ".weight", {dModel, dModel});
            // Whisper's key projection has no bias, so no such tensor is written for it.
            if (std::strcmp(part, "k_proj") != 0)
                add(p + "." + part + ".bias", {dModel});
        }
    };
    auto norm = [&](const std::string &p) {
        add(p + ".weight", {dModel}, 1.0f);
        // A small non-zero bias, because a fill of 0 would mean random values here.
        add(p + ".bias", {dModel}, 1e-3f);
    };
    auto mlp = [&](const std::string &p) {
        add(p + ".fc1.weight", {ffn, dModel});
        add(p + ".fc1.bias", {ffn});
        add(p + ".fc2.weight", {dModel, ffn});
        add(p + ".fc2.bias", {dModel});
    };
    add("model.encoder.conv1.weight", {dModel, melBins, 3});
    add("model.encoder.conv1.bias", {dModel});
    add("model.encoder.conv2.weight", {dModel, dModel, 3});
    add("model.encoder.conv2.bias", {dModel});
    add("model.encoder.embed_positions.weight", {sourcePositions, dModel});
    for (int i = 0; i < layers; ++i) {
        const std::string p = "model.encoder.layers." + std::to_string(i);
        attention(p + ".self_attn");
        norm(p + ".self_attn_layer_norm");
        mlp(p);
        norm(p + ".final_layer_norm");
    }
    norm("model.encoder.layer_norm");
    add("model.decoder.embed_tokens.weight", {vocab, dModel});
    add("model.decoder.embed_positions.weight", {targetPositions, dModel});
    for (int i = 0; i < layers; ++i) {
        const std::string p = "model.decoder.layers." + std::to_string(i);
        attention(p + ".self_attn");
        norm(p + ".self_attn_layer_norm");
        attention(p + ".encoder_attn");
        norm(p + ".encoder_attn_layer_norm");
        mlp(p);
        norm(p + ".final_layer_norm");
    }
    norm("model.decoder.layer_norm");

    Rng rng;
    // Sized once up front. The views keep raw pointers into these buffers, so they must stay alive
    // and must not be resized until writeSafetensors has returned.
    std::vector<std::vector<float>> data(names.size());
    std::vector<TensorView> views;
    for (std::size_t i = 0; i < names.size(); ++i) {
        int64_t n = 1;
        for (int64_t d : shapes[i])
            n *= d;
        data[i].resize(std::size_t(n));
        // Random weights stay within -0.03 to 0.03; a constant fill is used as it is.
        for (float &v : data[i])
            v = fills[i] != 0.0f ? fills[i] : 0.03f * rng.next();
        TensorView view;
        view.name = names[i];
        view.dtype = DType::F32;
        view.shape = shapes[i];
        view.data = data[i].data();
        view.bytes = std::size_t(n) * sizeof(float);
        views.push_back(view);
    }
    if (auto s = writeSafetensors((dir / "model.safetensors").string(), views); !s) {
        std::fprintf(stderr, "%s\n", s.error().description.toStdString().c_str());
        std::exit(1);
    }

    nlohmann::json config = {{"model_type", "whisper"}, {"activation_function", "gelu"}, {"d_model", dModel},
                             {"vocab_size", vocab}, {"num_mel_bins", melBins}, {"encoder_layers", layers},
                             {"encoder_attention_heads", heads}, {"encoder_ffn_dim", ffn},
                             {"decoder_layers", layers}, {"decoder_attention_heads", heads},
                             {"decoder_ffn_dim", ffn}, {"max_source_positions", sourcePositions},
                             {"max_target_positions", targetPositions}, {"scale_embedding", false}};
    std::ofstream(dir / "config.json") << config.dump(1);

    // Whisper's layout of ids: the byte tokens, then the specials from 50257 on.
    nlohmann::json vocabJson = nlohmann::json::object();
    const char32_t *dummy = nullptr;
    (void)dummy;
    std::vector<std::string> byteTokens;
    {
        // The byte-to-character mapping of GPT-2's tokenizer: printable bytes stand for
        // themselves, and the other 68 take code points from 256 upwards in byte order. The space,
        // byte 32, is the 33rd of those and becomes U+0120.
        std::vector<bool> direct(256, false);
        for (int b = '!'; b <= '~'; ++b) direct[b] = true;
        for (int b = 0xA1; b <= 0xAC; ++b) direct[b] = true;
        for (int b = 0xAE; b <= 0xFF; ++b) direct[b] = true;
        int next = 256;
        for (int b = 0; b < 256; ++b) {
            const int cp = direct[b] ? b : next++;
            std::string s;
            if (cp < 0x80) {
                s += char(cp);
            } else {
                // Two UTF-8 bytes are enough, as the highest code point is 323. For U+0120 they
                // are 0xC4 and 0xA0.
                s += char(0xC0 | (cp >> 6));
                s += char(0x80 | (cp & 0x3F));
            }
            // The id is the byte value itself, so the vocabulary covers ids 0 to 255. With no
            // merges, the ids between 256 and 50256 have no entry.
            vocabJson[s] = b;
        }
    }
    std::vector<std::string> specials = {"<|endoftext|>", "<|startoftranscript|>"};
    const char *languages[] = {"en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar",
                               "sv", "it", "id", "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu",
                               "ta", "no"};
    for (const char *l : languages)
        specials.push_back(std::string("<|") + l + "|>");
    // Pads to 99 language tokens so that the task tokens after them land on their proper ids. The
    // 30 named languages bring the list to 32 entries, so fillers run from lang32 to lang100.
    while (specials.size() < 2 + 99)
        specials.push_back("<|lang" + std::to_string(specials.size()) + "|>");
    for (const char *s : {"<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>", "<|nocaptions|>",
                          "<|notimestamps|>"})
        specials.push_back(s);
    nlohmann::json added = nlohmann::json::array();
    // The position in the list decides the id, so the order above matters: <|endoftext|> gets
    // 50257, <|translate|>, at index 101, gets 50358, and <|notimestamps|>, at index 106, gets
    // 50363.
    for (std::size_t i = 0; i < specials.size(); ++i)
        added.push_back({{"id", 50257 + int(i)}, {"content", specials[i]}, {"special", true}});
    nlohmann::json tokenizer = {{"added_tokens", added},
                                {"model", {{"type", "BPE"}, {"vocab", vocabJson}, {"merges", nlohmann::json::array()}}}};
    std::ofstream(dir / "tokenizer.json") << tokenizer.dump();
}

// Synthetic audio at 16,000 samples a second: a 180 Hz tone with a little noise, staying within
// 0.25 of zero. The fresh Rng makes every call with the same length return the same samples.
std::vector<float> clip(double seconds)
{
    std::vector<float> s(std::size_t(seconds * 16000));
    Rng rng;
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = 0.2f * float(std::sin(double(i) * 2.0 * M_PI * 180.0 / 16000.0)) + 0.05f * rng.next();
    return s;
}

// One timed transcription, in seconds. measure fills it by position, so the order of the members
// matters.
struct Figures {
    double mel = 0, encode = 0, decode = 0, total = 0;
    int tokens = 0;
};

// The results of one model at one precision. Each field is picked on its own, so the minimum total
// and the minimum encode time in a row may come from different runs.
struct Runs {
    std::vector<Figures> runs;
    // Takes its own copy to sort. For an even number of runs the median is the upper of the two
    // middle values: of four, the third smallest. The list must not be empty, which main ensures
    // by raising the repeat count to at least 1.
    static double pick(std::vector<double> v, bool median)
    {
        std::sort(v.begin(), v.end());
        return median ? v[v.size() / 2] : v.front();
    }
    double get(double Figures::*field, bool median) const
    {
        std::vector<double> v;
        for (const Figures &f : runs)
            v.push_back(f.*field);
        return pick(v, median);
    }
};

// Load, warm up, then `repeat` transcriptions of the clip.
bool measure(const fs::path &dir, WeightPrecision precision, const std::vector<float> &audio, const DecodingOptions &o,
             int repeat, Runs &runs, double &loadSeconds)
{
    const double t0 = now();
    auto loaded = WhisperTranscriber::load(dir.string(), precision);
    if (!loaded.ok()) {
        std::fprintf(stderr, "%s\n", loaded.error().description.toStdString().c_str());
        return false;
    }
    // Stopped before the warm-up, so the load column holds only the loading of the model.
    loadSeconds = now() - t0;
    // The warm-up takes the first 16,000 samples, one second, so the clip must be at least that
    // long. Its result is dropped, which keeps first-use costs out of the timed runs.
    auto transcriber = std::move(loaded).value();
    (void)transcriber->transcribe(std::vector<float>(audio.begin(), audio.begin() + 16000), o);
    for (int i = 0; i < repeat; ++i) {
        const double start = now();
        auto r = transcriber->transcribe(audio, o);
        if (!r.ok())
            return false;
        const auto &t = r.value().timings;
        // The stage times come from the transcriber itself, while the total is wall time around
        // the whole call, so it also holds work outside the three stages. The token count is the
        // number of decoding loops.
        runs.runs.push_back({t.melSeconds, t.encoderSeconds, t.decodingLoopSeconds, now() - start, t.decodingLoops});
    }
    return true;
}

void printHeader()
{
    std::printf("%-9s %7s %15s %15s %7s %15s %15s %17s\n", "weights", "load s", "mel ms", "encode ms", "tokens",
                "decode ms", "ms/token", "total ms");
    std::printf("%-9s %7s %15s %15s %7s %15s %15s %17s\n", "", "", "min / median", "min / median", "", "min / median",
                "min / median", "min / median");
}

// Which precision the runtime takes here by default, and which of the two measured faster.
void printChoice(const Runs &float32, const Runs &int8)
{
    // Compares median totals; a tie goes to int8. With float at 0.9 s and int8 at 0.6 s it prints
    // int8 and 1.50x. Both sides need at least one run.
    const double f = float32.get(&Figures::total, true), i = int8.get(&Figures::total, true);
    std::printf("default here: %s; faster here (median total): %s, %.2fx the other\n\n",
                weightPrecisionName(WeightPrecision::Int8), i <= f ? "int8" : "float", i <= f ? f / i : i / f);
}

void printRow(const char *name, double load, const Runs &r)
{
    // Taken from the first run and used for all of them when computing the time per token.
    const int tokens = r.runs.front().tokens;
    // Formats one "minimum / median" cell. The buffers are static and used in turn because the
    // printf below holds four results at once; a fifth call in that statement would overwrite the
    // first cell before it is printed.
    auto pair = [&](double Figures::*f, double scale) {
        static char buffer[4][32];
        static int next = 0;
        char *b = buffer[next++ % 4];
        std::snprintf(b, 32, "%.1f / %.1f", r.get(f, false) * scale, r.get(f, true) * scale);
        return b;
    };
    std::printf("%-9s %7.2f %15s %15s %7d %15s %7.2f / %5.2f %17s\n", name, load, pair(&Figures::mel, 1e3),
                pair(&Figures::encode, 1e3), tokens, pair(&Figures::decode, 1e3),
                tokens ? r.get(&Figures::decode, false) * 1e3 / tokens : 0.0,
                tokens ? r.get(&Figures::decode, true) * 1e3 / tokens : 0.0, pair(&Figures::total, 1e3));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    int threads = 4, repeat = 5;
    // The process id in the name keeps two benches running at the same time out of each other's
    // folder.
    fs::path dir = fs::temp_directory_path() / ("sorvin-whisper-bench-" + std::to_string(::getpid()));
    fs::path base = sorvin::test::realWhisperModelFolder();
    bool keep = false;
    std::string smallOnly;
    // Flags come in pairs of name and value. A last flag without a value is ignored, and so is an
    // unknown flag together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--threads")
            threads = std::stoi(argv[i + 1]);
        else if (flag == "--repeat")
            repeat = std::max(1, std::stoi(argv[i + 1]));
        else if (flag == "--base")
            base = argv[i + 1];
        else if (flag == "--keep-model") {
            dir = argv[i + 1];
            keep = true;
        } else if (flag == "--small") {
            smallOnly = argv[i + 1];
        } else if (flag == "--level") {
            const std::string level = argv[i + 1];
            // Accepts any level whose printed name matches exactly. The cap must be set before the
            // kernel names are printed and the models load, so that both reflect it.
            for (KernelLevel l : {KernelLevel::Scalar, KernelLevel::Avx2, KernelLevel::AvxVnni, KernelLevel::Avx512Vnni})
                if (level == kernelLevelName(l))
                    setKernelLevelCap(l);
        }
    }
    ThreadPool::shared().resize(threads);
    std::printf("%s\n%d threads, %d runs each; on a shared machine the minimum is the cleaner figure\n",
                sorvin::bench::machineLine().c_str(), ThreadPool::shared().size(), repeat);
    std::printf("int8 kernels: decoding %s, encoder %s\n", Int8Matrix::kernelName(1),
                Int8Matrix::kernelName(1500, WhisperModel::kNarrowWindowActivations));
    std::printf("attention: encoder %s (int8 weights), %s (float); cross attention %s\n\n",
                selfAttentionKernelName(1500, 64, true), selfAttentionKernelName(1500, 64, false),
                attentionF16KernelName(1, 64));

    // Real weights on real speech: the recorded clips end to end, cut at 10 s.
    std::vector<float> speech;
    for (const auto &c : sorvin::test::recordedSpeech())
        speech.insert(speech.end(), c.samples.begin(), c.samples.end());
    // The base model needs its weights on disk and at least 160,000 samples, which is 10 s at 16
    // kHz. Otherwise this part is skipped with a message and the small shape is still measured.
    if (!smallOnly.empty()) {
        std::printf("only the small shape, %s weights\n\n", smallOnly.c_str());
    } else if (fs::exists(base / "model.safetensors") && speech.size() >= 160000) {
        speech.resize(160000);
        DecodingOptions o;  // the service's options, in English
        o.language = "en";
        std::printf("Whisper base, real weights (%s), 10 s of recorded English\n", base.c_str());
        printHeader();
        Runs float32, int8;
        double loadFloat = 0, loadInt8 = 0;
        if (!measure(base, WeightPrecision::Float, speech, o, repeat, float32, loadFloat)
            || !measure(base, WeightPrecision::Int8, speech, o, repeat, int8, loadInt8))
            return 1;
        printRow("float", loadFloat, float32);
        printRow("int8", loadInt8, int8);
        printChoice(float32, int8);
        std::printf("target: the default at most 450 ms in total on 4 threads, without more word errors\n\n");
    } else {
        std::printf("no real Whisper base in %s (tools/convert_ct2_whisper.py) or no recorded speech: skipped\n\n",
                    base.c_str());
    }

    // A folder given with --keep-model that already holds weights is used as it stands, which
    // saves generating them again.
    if (!fs::exists(dir / "model.safetensors")) {
        const double t0 = now();
        makeModel(dir);
        std::printf("generated a random KB-Whisper-small-shaped model in %.1f s (%s)\n", now() - t0, dir.c_str());
    }
    DecodingOptions o;
    // Random weights produce meaningless text, so the quality thresholds are cleared and fallbacks
    // set to 0. Otherwise a rejected result could be decoded again, and the figures would no
    // longer be those of one pass of at most 40 tokens.
    o.sampleLength = 40;
    o.maxFallbacks = 0;
    o.suppressBlank = false;
    o.compressionRatioThreshold.reset();
    o.logProbThreshold.reset();
    o.firstTokenLogProbThreshold.reset();
    o.noSpeechThreshold.reset();
    std::printf("Whisper small shape, random weights, 10 s clip, 40 tokens\n");
    printHeader();
    Runs small[2];
    for (const WeightPrecision p : {WeightPrecision::Float, WeightPrecision::Int8}) {
        // The flag's value is compared with the printed name of the precision, so a value that
        // matches neither measures nothing.
        if (!smallOnly.empty() && smallOnly != weightPrecisionName(p))
            continue;
        Runs &runs = small[p == WeightPrecision::Int8 ? 1 : 0];
        double load = 0;
        if (!measure(dir, p, clip(10.0), o, repeat, runs, load))
            return 1;
        printRow(weightPrecisionName(p), load, runs);
    }
    // With --small at least one of the two has no runs, and taking a median of none is not
    // allowed.
    if (smallOnly.empty())
        printChoice(small[0], small[1]);
    std::printf("target: the default at most 1200 ms in total on 4 threads\n");
    // Only the temporary folder is deleted; one named by the user stays for the next run.
    if (!keep)
        fs::remove_all(dir);
    return 0;
}
