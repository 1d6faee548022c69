#pragma once

#include "inference/core/Int8Matrix.h"
#include "inference/core/Safetensors.h"
#include "inference/whisper/WhisperConfig.h"
#include "platform/Result.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace sorvin::inference::whisper {

// How the weight matrices are held. Int8: rounded once at load (one scale per row), encoder
// products and attention on AMX tiles, decoder products as int8 dot products. Float: as f32 (the
// decoder's per-token matrices as f16), every product in f32: the reference.
// Int8 is the default: the faster of the two at every kernel level (bench_whisper --level shows
// it for the lower ones).
enum class WeightPrecision { Int8, Float };

const char *weightPrecisionName(WeightPrecision precision);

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
        Int8Matrix int8;                 // or rounded to int8 (then weight and half are unused)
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
    // row per token) and the cross-attention keys and values of one encoded window, in f16: each
    // token reads all of them.
    struct DecoderState {
        std::vector<std::vector<float>> selfKeys, selfValues;       // per layer [heads, maxTarget, headDim]
        std::vector<std::vector<uint16_t>> crossKeys, crossValues;  // per layer [heads, sourceLen, headDim]
        int sourceLength = 0;
        int length = 0;  // tokens decoded so far
        std::vector<float> x, h, q, k, v, attended, ffn;  // scratch rows, reused between steps
    };

    // The products over a whole window (encoder, cross-attention keys and values) round their
    // activations to [-64, 64] per block of 64 on AVX2 (Int8Matrix::setNarrowWideActivations):
    // 1.3x their speed. Measured on Whisper base's real weights over 10 s of recorded English, the
    // encoder's output against the float path: relative rms error 0.048, against 0.034 with
    // [-127, 127]; the transcripts came out word for word the same.
    static constexpr bool kNarrowWindowActivations = true;

    // Reads config.json and every *.safetensors file of the folder.
    static Result<std::shared_ptr<const WhisperModel>> load(const std::string &folder,
                                                            WeightPrecision precision = WeightPrecision::Int8);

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

    // Keys and values either f32 or f16 (the other pair nullptr).
    struct KeysValues {
        const float *keys = nullptr, *values = nullptr;
        const uint16_t *halfKeys = nullptr, *halfValues = nullptr;
        int length = 0;
        int64_t headStride = 0;
    };
    void attentionBlock(const Attention &a, const float *input, int rows, const KeysValues &kv, int heads,
                        int64_t causalOffset, float *q, float *attended, float *residual) const;
    void feedForward(const Linear &fc1, const Linear &fc2, const Norm &n, int rows, float *x, float *h,
                     float *hidden) const;

    WhisperConfig m_config;
    WeightPrecision m_precision = WeightPrecision::Int8;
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
    Int8Matrix m_outputInt8;
};

}  // namespace sorvin::inference::whisper
