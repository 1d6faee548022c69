#pragma once

#include "inference/core/Safetensors.h"
#include "inference/whisper/WhisperConfig.h"
#include "platform/Result.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace sorvin::inference::whisper {

// The Whisper encoder-decoder with the tensors of a transformers checkpoint
// ("model.encoder.*", "model.decoder.*"; the output projection tied to the token embedding).
// Immutable once loaded: any number of decodings may read it, one per DecoderState.
class WhisperModel {
public:
    struct Linear {
        const float *weight = nullptr;  // [out, in]
        const float *bias = nullptr;    // [out] or nullptr
        int in = 0;
        int out = 0;
        const uint16_t *half = nullptr;  // the same weights as half floats, for per-token products
    };
    struct Norm {
        const float *weight = nullptr;
        const float *bias = nullptr;
    };
    struct Attention {
        Linear q, k, v, out;
    };
    struct EncoderLayer {
        Norm attentionNorm;
        Attention attention;
        Norm ffnNorm;
        Linear fc1, fc2;
    };
    struct DecoderLayer {
        Norm selfNorm;
        Attention self;
        Norm crossNorm;
        Attention cross;
        Norm ffnNorm;
        Linear fc1, fc2;
    };

    // The key/value caches of one decoding: the decoder's own keys and values (growing by one
    // row per token) and the cross-attention keys and values of one encoded window.
    struct DecoderState {
        std::vector<std::vector<float>> selfKeys, selfValues;    // per layer [heads, maxTarget, headDim]
        std::vector<std::vector<float>> crossKeys, crossValues;  // per layer [heads, sourceLen, headDim]
        int sourceLength = 0;
        int length = 0;  // tokens decoded so far
        std::vector<float> x, h, q, k, v, attended, ffn;  // scratch rows, reused between steps
    };

    // Reads config.json and every *.safetensors file of the folder.
    static Result<std::shared_ptr<const WhisperModel>> load(const std::string &folder);

    const WhisperConfig &config() const { return m_config; }

    // mel: [melBins, 2 * sourcePositions] bin-major. encoded: [positions, dModel], by default
    // every source position; fewer encode only the start of the window.
    void encode(const float *mel, std::vector<float> &encoded, int positions = 0) const;

    // A fresh decoding over one encoded window (its cross keys and values computed here).
    void beginDecoding(const std::vector<float> &encoded, DecoderState &state) const;

    // Feeds `count` tokens at the state's next positions. logits receives vocabSize values for
    // each row in `logitRows` (indices into the fed tokens), in that order.
    void decode(DecoderState &state, const int *tokens, int count, const std::vector<int> &logitRows,
                std::vector<float> &logits) const;

private:
    WhisperModel() = default;
    Status bind();
    Result<const float *> tensor(const std::string &name, std::vector<int64_t> shape);
    Result<Linear> linear(const std::string &prefix, int in, int out, bool bias);
    Result<Norm> norm(const std::string &prefix);
    Result<Attention> attention(const std::string &prefix);
    const uint16_t *halfCopy(const float *weights, int64_t count);

    void attentionBlock(const Attention &a, const float *input, int rows, const float *keys, const float *values,
                        int kvLength, int64_t kvHeadStride, int heads, int64_t causalOffset, float *q,
                        float *attended, float *residual) const;
    void feedForward(const Linear &fc1, const Linear &fc2, const Norm &n, int rows, float *x, float *h,
                     float *hidden) const;

    WhisperConfig m_config;
    WeightSet m_weights;
    std::deque<std::vector<float>> m_converted;  // tensors not stored as f32, widened once
    std::deque<std::vector<uint16_t>> m_halves;   // the decoder's per-token weights as half floats

    Linear m_conv1, m_conv2;  // weights [out, in * 3]
    const float *m_encoderPositions = nullptr;
    std::vector<EncoderLayer> m_encoderLayers;
    Norm m_encoderNorm;
    const float *m_tokenEmbedding = nullptr;
    const float *m_decoderPositions = nullptr;
    std::vector<DecoderLayer> m_decoderLayers;
    Norm m_decoderNorm;
    const float *m_outputProjection = nullptr;  // [vocab, dModel]
    const uint16_t *m_outputHalf = nullptr;
};

}  // namespace sorvin::inference::whisper
