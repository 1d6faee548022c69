#pragma once

#include "inference/core/Safetensors.h"
#include "inference/parakeet/Matrix.h"
#include "inference/parakeet/ParakeetConfig.h"
#include "platform/Result.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace sorvin::inference::parakeet {

struct LoadOptions {
    // Encoder matrices are rounded to int8 at load (one scale per row): half the memory of the
    // bfloat16 file, and the int8 and AMX products. Otherwise they are used in the file's
    // precision, straight from the mapped file. Int8 is the faster of the two with AVX2
    // (bench_parakeet compares them).
    bool int8Weights = true;
};

// The weights of a Parakeet TDT model (FastConformer encoder, LSTM prediction network, joint
// network), loaded by name from model.safetensors, and its forward passes. Immutable once loaded;
// every pass works in a caller's `EncoderWorkspace`, so one model serves any number of callers.
class ParakeetModel {
public:
    static Result<std::shared_ptr<const ParakeetModel>> load(const std::string &folder, LoadOptions options = {});
    static Result<std::shared_ptr<const ParakeetModel>> load(ParakeetConfig config, const WeightSet &weights,
                                                             LoadOptions options = {});

    const ParakeetConfig &config() const { return m_config; }

    // Encoder output [encoderFrames(melFrames)][dModel] of normalised features [melFrames][featIn].
    // When `stop` is set between two layers the pass ends at once with no output.
    std::vector<float> encode(const float *features, int64_t melFrames, const std::atomic<bool> *stop = nullptr) const;

    // Prediction network: one LSTM step over all layers. h, c: [layers][predHidden], updated.
    // token < 0: the start of the sequence (a zero input). out: predHidden values.
    void predict(int token, std::vector<float> &h, std::vector<float> &c, float *out) const;
    // Joint network's encoder projection of every frame: [frames][jointHidden].
    std::vector<float> projectEncoder(const float *encoded, int64_t frames) const;
    // Joint network's projection of one prediction-network output: jointHidden values.
    void projectPrediction(const float *prediction, float *out) const;
    // Logits (vocabulary + blank, then durations) of one frame's and one prediction's projections.
    void joint(const float *encoderProjection, const float *predictionProjection, float *logits) const;
    int64_t jointOutputs() const { return m_jointOutputs; }

private:
    struct Linear {
        Matrix weight;
        std::vector<float> bias;  // zeros when the model has none
        void apply(const float *in, int64_t T, float *out) const { weight.apply(in, T, bias.data(), out); }
    };
    struct Norm {
        std::vector<float> weight, bias;
    };
    struct Layer {
        Norm ff1Norm, attNorm, convNorm, ff2Norm, outNorm;
        Linear ff1In, ff1Out, ff2In, ff2Out;
        Linear q, k, v, out;
        Matrix pos;
        std::vector<float> posBiasU, posBiasV;
        Linear pw1, pw2;
        std::vector<float> depthwise;                // [dModel][kernel]
        std::vector<float> convScale, convShift;     // depthwise bias and batch norm, folded
    };
    struct Subsampling {
        std::vector<float> conv0W, conv0B;           // [channels][3][3]
        std::vector<float> dwW[2], dwB[2];           // [channels][3][3]
        std::vector<float> pwW[2], pwB[2];           // [channels][channels]
        Matrix out;
        std::vector<float> outB;
    };

    ParakeetModel() = default;
    Status loadWeights(const WeightSet &weights, const LoadOptions &options);
    std::vector<float> subsample(const float *features, int64_t melFrames, int64_t &frames) const;
    void conformerLayer(const Layer &layer, float *x, int64_t T, const std::vector<float> &posProj) const;

    ParakeetConfig m_config;
    WeightSet m_weights;  // keeps viewed tensors mapped
    Subsampling m_sub;
    std::vector<Layer> m_layers;
    std::vector<float> m_embed;                       // [vocabulary + 1][predHidden]
    std::vector<std::vector<float>> m_lstmWx, m_lstmWh, m_lstmB;
    std::vector<float> m_jointEnc, m_jointEncB, m_jointPred, m_jointPredB;
    // The decoder runs one frame at a time: its matrices are kept as floats.
    std::vector<float> m_jointOut, m_jointOutB;
    int64_t m_jointOutputs = 0;
};

}  // namespace sorvin::inference::parakeet
