// The tokenizer's speed on the real Qwen3 vocabulary: loading tokenizer.json, and encoding and
// decoding the corpus that proves it, in tokens per second on one thread. The vocabulary and the
// corpus are those tools/qwen-vocab leaves in the user's cache: run it once first.
//
//   bench_tokenizer [folder]   (default: the cache folder of tools/qwen-vocab)

#include "inference/lm/Tokenizer.h"
#include "support/QwenVocabulary.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace sorvin::inference::lm;

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string folder = argc > 1 ? argv[1] : sorvin::test::qwenVocabularyFolder();
    std::ifstream corpus(folder + "/corpus.jsonl");
    double t = now();
    auto tokenizer = Tokenizer::fromFile(folder + "/tokenizer.json");
    const double load = now() - t;
    if (!corpus || !tokenizer.ok()) {
        std::fprintf(stderr, "No Qwen3 vocabulary and corpus in %s: run tools/qwen-vocab first.\n", folder.c_str());
        return 1;
    }
    std::vector<std::string> texts;
    std::size_t bytes = 0;
    for (std::string line; std::getline(corpus, line);) {
        const auto c = nlohmann::json::parse(line);
        if (!c["added"].get<bool>()) {
            texts.push_back(c["text"].get<std::string>());
            bytes += texts.back().size();
        }
    }
    const Tokenizer &tok = tokenizer.value();
    std::vector<std::vector<int32_t>> ids;
    ids.reserve(texts.size());
    std::size_t tokens = 0;
    t = now();
    for (const auto &text : texts) {
        ids.push_back(tok.encode(text, Tokenizer::AddedTokens::AsText));
        tokens += ids.back().size();
    }
    const double encode = now() - t;
    t = now();
    std::size_t decoded = 0;
    for (const auto &line : ids)
        decoded += tok.decode(line).size();
    const double decode = now() - t;
    std::printf("vocabulary of %d tokens loaded in %.2f s\n", tok.vocabSize(), load);
    std::printf("corpus: %zu lines, %.1f MB, %zu tokens\n", texts.size(), bytes / 1e6, tokens);
    std::printf("encode: %.2f s, %.0f tokens/s, %.1f MB/s\n", encode, tokens / encode, bytes / 1e6 / encode);
    std::printf("decode: %.2f s, %.0f tokens/s (%zu bytes)\n", decode, tokens / decode, decoded);
    return 0;
}
