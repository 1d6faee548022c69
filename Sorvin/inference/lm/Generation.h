#pragma once

#include "inference/core/Sampler.h"
#include "inference/lm/KVCache.h"
#include "platform/Result.h"

#include <cstdint>
#include <deque>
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
    // Speculation: up to this many draft tokens per step, taken from where the last generated
    // tokens occur in the draft source and verified in one pass (0: one token per pass).
    int draftTokens = 0;
    std::vector<int32_t> draftSource;  // the text the answer is expected to repeat; empty: the input
    // What a model pass of n tokens costs relative to one of a single token, at index n - 1 (0:
    // not known yet, taken as paying). When given, each step's draft is cut to the length that
    // decides the most tokens per unit of cost at the acceptance seen so far, to none where a
    // verify pass does not pay. Empty: drafts of up to `draftTokens` always.
    std::vector<double> passCosts;
};

// The draft length of at most `available` tokens that decides the most tokens per unit of cost
// when each draft token is accepted with probability `acceptance` (0: no draft pays).
int64_t worthwhileDraftLength(int64_t available, double acceptance, const std::vector<double> &passCosts);

// Yields tokens one by one. The first call prefills the input from the caches' offset in steps
// of `prefillStepSize`; each later step runs the previous token through the model, with a draft of
// the tokens that followed it in the draft source when `draftTokens` allows. A draft is accepted by the
// speculative-sampling rule, so the tokens are distributed exactly as without drafts (and are the
// same at temperature 0); rejected draft positions leave the caches again. After `settle()` the
// caches hold the input and every yielded token but the last, drafts or not.
class TokenIterator {
public:
    static Result<TokenIterator> make(std::vector<int32_t> input, Qwen3Model &model, std::vector<KVCache> &caches,
                                      const GenerateParameters &params);

    // The next token, or an error from the model.
    Result<int32_t> next();

    // Drops the tokens a verified draft decided beyond the last one yielded, and their positions
    // in the caches.
    void settle();

    double promptSeconds() const { return m_promptSeconds; }
    int64_t promptTokens() const { return int64_t(m_input.size()); }
    // Model passes after the prefill, draft tokens verified and accepted in them.
    int64_t decodeSteps() const { return m_steps; }
    int64_t draftedTokens() const { return m_drafted; }
    int64_t acceptedTokens() const { return m_accepted; }

private:
    TokenIterator(std::vector<int32_t> input, Qwen3Model &model, std::vector<KVCache> &caches,
                  const GenerateParameters &params);
    void penalise(float *logits) const;
    void decide(int32_t token);
    // The draft for the next step: what followed the longest recent run of generated tokens where
    // it occurs in the draft source, at most `limit` tokens.
    std::vector<int32_t> lookUpDraft(int64_t limit);
    Status step();

    std::vector<int32_t> m_input;
    Qwen3Model *m_model;
    std::vector<KVCache> *m_caches;
    GenerateParameters m_params;
    Sampler m_sampler;
    std::vector<float> m_logits;
    std::vector<int32_t> m_recent;     // the input and every decided token
    std::vector<int32_t> m_generated;  // decided tokens
    std::deque<int32_t> m_ready;       // decided, not yet yielded; all but the last are in the caches
    std::optional<int32_t> m_pending;  // the last decided token: not yet run through the model
    int64_t m_lookupFrom = -1;         // just after the start of the last draft's match; -1: none yet
    bool m_started = false;
    double m_promptSeconds = 0.0;
    int64_t m_steps = 0, m_drafted = 0, m_accepted = 0;
    int64_t m_judged = 0;  // draft tokens the model ruled on (up to and including the first refused)
};

enum class GenerateDisposition { more, stop };

struct GenerateResult {
    std::vector<int32_t> tokens;  // generated, end-of-sequence token excluded
    std::string output;
    double promptTime = 0.0;      // seconds of prefill (up to the first token)
    double generateTime = 0.0;    // seconds of the rest
    int64_t promptTokens = 0;
    int64_t decodeSteps = 0;      // model passes after the prefill
    int64_t draftedTokens = 0;    // draft tokens verified in them
    int64_t acceptedTokens = 0;   // and accepted
    bool stoppedByCallback = false;
    double tokensPerSecond() const { return generateTime > 0 ? double(tokens.size()) / generateTime : 0.0; }
};

// The generation loop: stops at `maxTokens`, at a token of `eosTokens`, or when `didGenerate`
// (called after every generated token with the tokens so far) says stop.
Result<GenerateResult> generate(TokenIterator &iterator, const GenerateParameters &params, const Tokenizer &tokenizer,
                                const std::set<int32_t> &eosTokens,
                                const std::function<GenerateDisposition(const std::vector<int32_t> &)> &didGenerate);

}  // namespace sorvin::inference::lm
