// KB-Whisper small speed on this machine: load + warm-up, then log-mel, encoder and decoder
// times for 5, 10 and 30 s clips at 1, 2, 4 and all threads. The weights are random in the real
// shape (d_model 768, 12 + 12 layers, 51,865 tokens, f32 as the hub's checkpoint), generated into
// a temporary folder at start, so the figures are those of the real model's arithmetic.
//
//     bench_whisper [--threads 1,2,4,0] [--keep-model DIR]
#include "inference/core/Safetensors.h"
#include "inference/core/ThreadPool.h"
#include "inference/whisper/WhisperDecoding.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace sorvin::inference;
using namespace sorvin::inference::whisper;

namespace {

constexpr int dModel = 768, layers = 12, heads = 12, ffn = 3072, vocab = 51865, melBins = 80;
constexpr int sourcePositions = 1500, targetPositions = 448;

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Rng {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    float next()  // uniform in [-1, 1)
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return float(int64_t(s >> 40) - (1ll << 23)) / float(1ll << 23);
    }
};

void makeModel(const fs::path &dir)
{
    fs::create_directories(dir);
    std::vector<std::string> names;
    std::vector<std::vector<int64_t>> shapes;
    std::vector<float> fills;  // 0: random, otherwise a constant
    auto add = [&](std::string name, std::vector<int64_t> shape, float fill = 0.0f) {
        names.push_back(std::move(name));
        shapes.push_back(std::move(shape));
        fills.push_back(fill);
    };
    auto attention = [&](const std::string &p) {
        for (const char *part : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
            add(p + "." + part + ".weight", {dModel, dModel});
            if (std::strcmp(part, "k_proj") != 0)
                add(p + "." + part + ".bias", {dModel});
        }
    };
    auto norm = [&](const std::string &p) {
        add(p + ".weight", {dModel}, 1.0f);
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
    std::vector<std::vector<float>> data(names.size());
    std::vector<TensorView> views;
    for (std::size_t i = 0; i < names.size(); ++i) {
        int64_t n = 1;
        for (int64_t d : shapes[i])
            n *= d;
        data[i].resize(std::size_t(n));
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
                s += char(0xC0 | (cp >> 6));
                s += char(0x80 | (cp & 0x3F));
            }
            vocabJson[s] = b;
        }
    }
    std::vector<std::string> specials = {"<|endoftext|>", "<|startoftranscript|>"};
    const char *languages[] = {"en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar",
                               "sv", "it", "id", "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu",
                               "ta", "no"};
    for (const char *l : languages)
        specials.push_back(std::string("<|") + l + "|>");
    while (specials.size() < 2 + 99)
        specials.push_back("<|lang" + std::to_string(specials.size()) + "|>");
    for (const char *s : {"<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>", "<|nocaptions|>",
                          "<|notimestamps|>"})
        specials.push_back(s);
    nlohmann::json added = nlohmann::json::array();
    for (std::size_t i = 0; i < specials.size(); ++i)
        added.push_back({{"id", 50257 + int(i)}, {"content", specials[i]}, {"special", true}});
    nlohmann::json tokenizer = {{"added_tokens", added},
                                {"model", {{"type", "BPE"}, {"vocab", vocabJson}, {"merges", nlohmann::json::array()}}}};
    std::ofstream(dir / "tokenizer.json") << tokenizer.dump();
}

std::vector<float> clip(double seconds)
{
    std::vector<float> s(std::size_t(seconds * 16000));
    Rng rng;
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = 0.2f * float(std::sin(double(i) * 2.0 * M_PI * 180.0 / 16000.0)) + 0.05f * rng.next();
    return s;
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<int> threadCounts = {1, 2, 4, 0};
    fs::path dir = fs::temp_directory_path() / ("sorvin-whisper-bench-" + std::to_string(::getpid()));
    bool keep = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--threads") {
            threadCounts.clear();
            std::string list = argv[i + 1];
            for (std::size_t p = 0; p < list.size();) {
                const std::size_t comma = list.find(',', p);
                threadCounts.push_back(std::stoi(list.substr(p, comma - p)));
                p = comma == std::string::npos ? list.size() : comma + 1;
            }
        } else if (flag == "--keep-model") {
            dir = argv[i + 1];
            keep = true;
        }
    }

    if (!fs::exists(dir / "model.safetensors")) {
        const double t0 = now();
        makeModel(dir);
        std::printf("generated a random KB-Whisper-small-shaped model in %.1f s (%s)\n", now() - t0, dir.c_str());
    }

    ThreadPool::shared().resize(0);
    const double loadStart = now();
    auto loaded = WhisperTranscriber::load(dir.string());
    if (!loaded.ok()) {
        std::fprintf(stderr, "%s\n", loaded.error().description.toStdString().c_str());
        return 1;
    }
    auto transcriber = std::move(loaded).value();
    const double loaded_at = now();
    DecodingOptions warmUp;
    warmUp.sampleLength = 8;
    warmUp.maxFallbacks = 5;
    warmUp.suppressBlank = false;
    warmUp.compressionRatioThreshold.reset();
    warmUp.logProbThreshold.reset();
    warmUp.firstTokenLogProbThreshold.reset();
    warmUp.noSpeechThreshold.reset();
    auto warm = transcriber->transcribe(clip(3.0), warmUp);
    const double warmed = now();
    std::printf("load %.2f s + warm-up decode %.2f s (%d tokens) = %.2f s on %d threads\n\n", loaded_at - loadStart,
                warmed - loaded_at, warm.ok() ? warm.value().timings.decodingLoops : -1, warmed - loadStart,
                ThreadPool::shared().size());

    // Tokens of a typical dictation: about four per second of Swedish speech.
    struct Clip {
        double seconds;
        int tokens;
    };
    const Clip clips[] = {{5, 20}, {10, 40}, {30, 120}};
    std::printf("%7s %6s %8s %9s %7s %9s %9s %9s %7s\n", "threads", "clip", "mel ms", "encode ms", "tokens",
                "decode ms", "ms/token", "total ms", "RTF");
    for (int threads : threadCounts) {
        ThreadPool::shared().resize(threads);
        for (const Clip &c : clips) {
            DecodingOptions o = warmUp;
            o.sampleLength = c.tokens;
            o.maxFallbacks = 0;
            const double t0 = now();
            auto r = transcriber->transcribe(clip(c.seconds), o);
            const double total = now() - t0;
            if (!r.ok())
                return 1;
            const auto &t = r.value().timings;
            std::printf("%7d %5.0fs %8.1f %9.1f %7d %9.1f %9.2f %9.1f %7.3f\n", ThreadPool::shared().size(), c.seconds,
                        t.melSeconds * 1e3, t.encoderSeconds * 1e3, t.decodingLoops, t.decodingLoopSeconds * 1e3,
                        t.decodingLoops ? t.decodingLoopSeconds * 1e3 / t.decodingLoops : 0.0, total * 1e3,
                        total / c.seconds);
            std::fflush(stdout);
        }
    }
    if (!keep)
        fs::remove_all(dir);
    return 0;
}
