#pragma once

#include "platform/Result.h"

#include <string>
#include <vector>

namespace sorvin::inference::parakeet {

// The largest sizes a config may give: well beyond the published models (24 encoder layers of
// 1024, 2 prediction layers of 640, 8192 tokens), far below what would exhaust memory.
inline constexpr int kMaxEncoderLayers = 128;
inline constexpr int kMaxWidth = 8192;
inline constexpr int kMaxHeads = 64;
inline constexpr int kMaxFeedForwardExpansion = 8;
inline constexpr int kMaxConvKernel = 63;
inline constexpr int kMaxPredictionLayers = 8;
inline constexpr int kMaxVocabulary = 65536;
inline constexpr int kMaxDurations = 16;
inline constexpr int kMaxDuration = 64;
inline constexpr int kMaxFeatures = 512;
inline constexpr int kMaxFft = 8192;
inline constexpr int kMaxSampleRate = 192000;
// Tokens decoded at one frame before decoding moves on, whatever the config asks.
inline constexpr int kMaxSymbolsPerFrame = 10;

// The parts of a Parakeet TDT model's config.json (the model's own training configuration as
// published with its weights) that inference depends on.
struct PreprocessorConfig {
    int sampleRate = 16000;
    int features = 128;
    int nFft = 512;
    int winLength = 400;
    int hopLength = 160;
    bool perFeature = true;
    float preemph = 0.97f;
    float magPower = 2.0f;
    float logGuard = 5.9604645e-8f;  // 2^-24, added before the log
};

struct EncoderConfig {
    int featIn = 128;
    int layers = 0;
    int dModel = 0;
    int heads = 0;
    int ffExpansion = 4;
    int subsamplingFactor = 8;
    int convChannels = 0;
    int convKernel = 9;
    bool xscaling = false;
};

struct DecoderConfig {
    int predHidden = 0;
    int layers = 0;
};

struct JointConfig {
    int jointHidden = 0;
    enum class Activation { Relu, Sigmoid, Tanh } activation = Activation::Relu;
    std::vector<std::string> vocabulary;  // token pieces; the blank is index vocabulary.size()
};

struct ParakeetConfig {
    PreprocessorConfig preprocessor;
    EncoderConfig encoder;
    DecoderConfig decoder;
    JointConfig joint;
    std::vector<int> durations;  // encoder frames a TDT decision moves on
    int maxSymbols = 10;         // tokens per frame before decoding is forced on

    int blank() const { return int(joint.vocabulary.size()); }
    // Seconds of audio per encoder frame.
    double frameDuration() const
    {
        return double(encoder.subsamplingFactor) * preprocessor.hopLength / preprocessor.sampleRate;
    }
    // Frequency bins left after the subsampling convolutions.
    int subsampledFeatures() const;
    // Encoder frames made from `melFrames` feature frames.
    int64_t encoderFrames(int64_t melFrames) const;

    static Result<ParakeetConfig> parse(const std::string &json);
    static Result<ParakeetConfig> load(const std::string &path);
};

}  // namespace sorvin::inference::parakeet
