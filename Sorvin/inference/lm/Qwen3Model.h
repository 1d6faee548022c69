#pragma once

#include "inference/core/Ops.h"
#include "inference/core/QuantMatmul.h"
#include "inference/core/Safetensors.h"
#include "inference/lm/KVCache.h"
#include "inference/lm/Qwen3Config.h"
#include "platform/Result.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace sorvin::inference::lm {

// A weight matrix [out, in] either 4-bit quantised (copied, or stacked from several, into memory
// of its own) or float.
struct Linear {
    int64_t outFeatures = 0;
    int64_t inFeatures = 0;
    bool quantized = false;
    QuantizedMatrix q;
    std::shared_ptr<StackedMatrix> stacked;  // owns q's memory when present
    std::vector<float> w;

    void apply(const float *x, int64_t tokens, float *y) const;
    int64_t bytes() const;
    // The memory the matrix holds of its own (none for a view into a file's mapping).
    int64_t heldBytes() const;
};

// The Qwen3 decoder: per layer RMS norm, attention with per-head q/k RMS norms, rotary embedding
// (halves) and grouped key/value heads, RMS norm, SwiGLU feed-forward; a final RMS norm and the
// output head (tied to the embedding unless the config says otherwise). Not thread-safe: one
// forward pass at a time (its buffers are reused).
class Qwen3Model {
public:
    static Result<std::unique_ptr<Qwen3Model>> load(const std::string &folder);
    static Result<std::unique_ptr<Qwen3Model>> fromWeights(const Qwen3Config &config, WeightSet weights);

    const Qwen3Config &config() const { return m_config; }

    // Fresh per-layer caches.
    std::vector<KVCache> makeCaches() const;

    // Runs `count` tokens at the caches' offset (appending them) and writes the logits of the last
    // `logitRows` tokens (logitRows * vocabSize floats, at most count rows). With logits ==
    // nullptr the output head is skipped (a prefill step whose logits nobody reads).
    Status forward(const int32_t *tokens, int64_t count, std::vector<KVCache> &caches, float *logits,
                   int64_t logitRows = 1);

    // Bytes of the weights a decode step reads.
    int64_t weightBytes() const;
    // Bytes of memory the weights hold of their own for as long as the model is loaded: the
    // matrices copied out of the files and the vectors widened to floats.
    int64_t memoryBytes() const;

    // What the passes of 1 .. upTo tokens that asked for logits (decode and verify steps) have
    // cost on this machine so far, each relative to a pass of one token (smoothed over the
    // passes run); 0 where none ran yet. See GenerateParameters::passCosts.
    std::vector<double> passCosts(int upTo) const;

private:
    // q, k and v stacked (a token's row of the product: q, then k, then v), gate and up too.
    struct Layer {
        Linear qkv, o, gateUp, down;
        std::vector<float> inputNorm, postNorm, qNorm, kNorm;
    };
    Qwen3Model() = default;
    Status run(const int32_t *tokens, int64_t count, std::vector<KVCache> &caches, float *logits, int64_t logitRows);
    void ensureBuffers(int64_t tokens);
    void embed(const int32_t *tokens, int64_t count, float *out) const;
    // Row-wise over `rows` hidden vectors, split over the pool for a prompt step.
    void normRows(const float *x, const float *weight, float *out, int64_t rows) const;
    void addRows(float *h, const float *delta, int64_t rows) const;

    Qwen3Config m_config;
    WeightSet m_weights;
    Linear m_embed;
    Linear m_head;  // empty when tied
    std::vector<float> m_finalNorm;
    std::vector<Layer> m_layers;
    RotaryEmbedding m_rope;

    static constexpr int kTimedPass = 16;  // passes of up to this many tokens are timed
    std::array<double, kTimedPass + 1> m_passSeconds{};

    int64_t m_bufferTokens = 0;
    std::vector<float> m_h, m_xn, m_qkv, m_attn, m_tmp, m_gateUp, m_act;
    std::vector<float> m_cos, m_sin;  // per token of the pass, head dim / 2 each
};

}  // namespace sorvin::inference::lm
