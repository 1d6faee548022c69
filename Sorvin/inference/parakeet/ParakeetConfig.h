#pragma once

#include "platform/Result.h"

#include <string>
#include <vector>

namespace sorvin::inference::parakeet {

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
