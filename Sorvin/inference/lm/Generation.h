#pragma once

#include "inference/core/Sampler.h"
#include "inference/lm/KVCache.h"
#include "platform/Result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sorvin::inference::lm {

class Qwen3Model;
class Tokenizer;

struct GenerateParameters {
    std::optional<int> maxTokens;       // absent: until an end-of-sequence token
    std::optional<int> maxKVSize;       // accepted for the caller's record; the cache is not rotated
    std::optional<int> kvBits;          // key/value quantisation is not offered: must stay absent
    int kvGroupSize = 64;
    int quantizedKVStart = 0;
    float temperature = 0.6f;
    float topP = 1.0f;
    int topK = 0;
    std::optional<float> repetitionPenalty;
    int repetitionContextSize = 20;
    int prefillStepSize = 512;
    uint64_t seed = 0x5eed;
};

// Yields tokens one by one. The first call prefills the input from the caches' offset in steps
// of `prefillStepSize`; each later call runs the previous token through the model. The caches
// hold every token that was run when the iterator stops.
class TokenIterator {
public:
    static Result<TokenIterator> make(std::vector<int32_t> input, Qwen3Model &model, std::vector<KVCache> &caches,
                                      const GenerateParameters &params);

    // The next token, or an error from the model.
    Result<int32_t> next();

    double promptSeconds() const { return m_promptSeconds; }
    int64_t promptTokens() const { return int64_t(m_input.size()); }

private:
    TokenIterator(std::vector<int32_t> input, Qwen3Model &model, std::vector<KVCache> &caches,
                  const GenerateParameters &params);
    int32_t pick();

    std::vector<int32_t> m_input;
    Qwen3Model *m_model;
    std::vector<KVCache> *m_caches;
    GenerateParameters m_params;
    Sampler m_sampler;
    std::vector<float> m_logits;
    std::vector<int32_t> m_recent;
    std::optional<int32_t> m_pending;  // sampled, not yet run through the model
    bool m_started = false;
    double m_promptSeconds = 0.0;
};

enum class GenerateDisposition { more, stop };

struct GenerateResult {
    std::vector<int32_t> tokens;  // generated, end-of-sequence token excluded
    std::string output;
    double promptTime = 0.0;      // seconds of prefill (up to the first token)
    double generateTime = 0.0;    // seconds of the rest
    int64_t promptTokens = 0;
    bool stoppedByCallback = false;
    double tokensPerSecond() const { return generateTime > 0 ? double(tokens.size()) / generateTime : 0.0; }
};

// The generation loop: stops at `maxTokens`, at a token of `eosTokens`, or when `didGenerate`
// (called after every generated token with the tokens so far) says stop.
Result<GenerateResult> generate(TokenIterator &iterator, const GenerateParameters &params, const Tokenizer &tokenizer,
                                const std::set<int32_t> &eosTokens,
                                const std::function<GenerateDisposition(const std::vector<int32_t> &)> &didGenerate);

}  // namespace sorvin::inference::lm
