/*
 * Turns the JSON text of a model configuration into a ParakeetConfig, or into an error that says
 * what was wrong. load reads the text and passes it to parse, which fills the sections inside one
 * try block, so a missing key, a wrong type or a number out of range comes back as an error value
 * and not as an exception. The filled values are then checked against each other and against upper
 * limits; code that sizes buffers from a parsed config relies on these checks. The two size
 * functions repeat the rounding of the subsampling convolutions, so that sizes agree with what the
 * encoder produces.
 */
#include "inference/parakeet/ParakeetConfig.h"
#include "inference/core/ModelFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <type_traits>

namespace sorvin::inference::parakeet {

namespace {

using nlohmann::json;

Error configError(const std::string &what)
{
    return Error::make(QString::fromStdString("The Parakeet model configuration is not usable: " + what),
                       QStringLiteral("parakeet"));
}

// Halvings needed to bring `factor` down to 1: the smallest n with 2^n >= factor, so 8 gives 3 and
// 1 gives 0. For the powers of two that parse accepts the result is exact.
int subsamplingStages(int factor)
{
    int stages = 0;
    while ((1 << stages) < factor)
        ++stages;
    return stages;
}

// The value of a present key. An integer must be one and fit its type: converting any other
// number would be undefined.
template <class T>
T valueOf(const json &value, const char *key)
{
    // bool is an integral type in C++, but a JSON boolean is not an integer number, so without the
    // exclusion every flag would be refused. The range is compared in 64 bits, before get narrows
    // the value.
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        if (!value.is_number_integer() || value.get<int64_t>() < std::numeric_limits<T>::min()
            || value.get<int64_t>() > std::numeric_limits<T>::max())
            throw std::out_of_range(std::string("\"") + key + "\" is not an integer in range");
    }
    return value.get<T>();
}

// A missing key throws from at(), and a null where an integer belongs fails the check in valueOf;
// parse turns both into an error.
template <class T>
T required(const json &object, const char *key)
{
    return valueOf<T>(object.at(key), key);
}

template <class T>
T valueOr(const json &object, const char *key, T fallback)
{
    auto it = object.find(key);
    // An explicit null counts as absent. A string where a number belongs still throws instead of
    // quietly taking the fallback.
    if (it == object.end() || it->is_null())
        return fallback;
    return valueOf<T>(*it, key);
}

// Samples in `seconds` of audio at `rate`.
int samples(double seconds, int rate, const char *key)
{
    const double n = seconds * rate;
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too. The test has to precede the cast, because converting a double outside int's range is
    // undefined.
    if (!(n >= 0 && n <= std::numeric_limits<int>::max()))
        throw std::out_of_range(std::string("\"") + key + "\" is out of range");
    // The fraction is dropped: 0.01 s at a rate of 22050 is 220.5 samples and gives 220.
    return int(n);
}

}  // namespace

// Each stride-2 convolution leaves half the bins, rounded up: 128 becomes 64, 32 and then 16.
// loadWeights sizes the encoder's output projection from this, so it has to agree with the widths
// that subsample works out for itself.
int ParakeetConfig::subsampledFeatures() const
{
    int f = encoder.featIn;
    for (int i = 0; i < subsamplingStages(encoder.subsamplingFactor); ++i)
        f = (f - 1) / 2 + 1;
    return f;
}

int64_t ParakeetConfig::encoderFrames(int64_t melFrames) const
{
    int64_t t = melFrames;
    for (int i = 0; i < subsamplingStages(encoder.subsamplingFactor); ++i)
        t = (t - 1) / 2 + 1;
    // The halving step turns 0 into 1, since (0 - 1) / 2 is 0 in integer division, so an empty
    // recording needs this test. For 100 mel frames the loop gives 50, 25 and 13.
    return melFrames > 0 ? t : 0;
}

Result<ParakeetConfig> ParakeetConfig::parse(const std::string &text)
{
    ParakeetConfig c;
    try {
        const json root = json::parse(text);
        const json &pre = root.at("preprocessor");
        c.preprocessor.sampleRate = valueOr(pre, "sample_rate", 16000);
        c.preprocessor.features = valueOr(pre, "features", 128);
        c.preprocessor.nFft = valueOr(pre, "n_fft", 512);
        // The config gives both window lengths in seconds, so the sample rate has to be read
        // before them.
        c.preprocessor.winLength = samples(valueOr(pre, "window_size", 0.025), c.preprocessor.sampleRate, "window_size");
        c.preprocessor.hopLength = samples(valueOr(pre, "window_stride", 0.01), c.preprocessor.sampleRate, "window_stride");
        c.preprocessor.perFeature = valueOr<std::string>(pre, "normalize", "per_feature") == "per_feature";
        c.preprocessor.preemph = valueOr(pre, "preemph", 0.97f);
        c.preprocessor.magPower = valueOr(pre, "mag_power", 2.0f);
        c.preprocessor.logGuard = valueOr(pre, "log_zero_guard_value", 5.9604645e-8f);
        const std::string window = valueOr<std::string>(pre, "window", "hann");
        if (window != "hann" && window != "hanning")
            return configError("window \"" + window + "\"");

        const json &enc = root.at("encoder");
        c.encoder.featIn = required<int>(enc, "feat_in");
        c.encoder.layers = required<int>(enc, "n_layers");
        c.encoder.dModel = required<int>(enc, "d_model");
        c.encoder.heads = required<int>(enc, "n_heads");
        c.encoder.ffExpansion = valueOr(enc, "ff_expansion_factor", 4);
        c.encoder.subsamplingFactor = valueOr(enc, "subsampling_factor", 8);
        c.encoder.convChannels = required<int>(enc, "subsampling_conv_channels");
        c.encoder.convKernel = valueOr(enc, "conv_kernel_size", 9);
        c.encoder.xscaling = valueOr(enc, "xscaling", false);
        // The fallback is the one variant the encoder implements: a config without the key passes,
        // and one that names another variant is refused here instead of being run with the wrong
        // arithmetic.
        if (valueOr<std::string>(enc, "subsampling", "dw_striding") != "dw_striding")
            return configError("only dw_striding subsampling is supported");
        if (valueOr<std::string>(enc, "self_attention_model", "rel_pos") != "rel_pos")
            return configError("only rel_pos self-attention is supported");

        const json &dec = root.at("decoder");
        c.decoder.predHidden = required<int>(dec.at("prednet"), "pred_hidden");
        c.decoder.layers = required<int>(dec.at("prednet"), "pred_rnn_layers");

        const json &joint = root.at("joint");
        c.joint.jointHidden = required<int>(joint.at("jointnet"), "joint_hidden");
        const std::string act = valueOr<std::string>(joint.at("jointnet"), "activation", "relu");
        if (act == "relu")
            c.joint.activation = JointConfig::Activation::Relu;
        else if (act == "sigmoid")
            c.joint.activation = JointConfig::Activation::Sigmoid;
        else if (act == "tanh")
            c.joint.activation = JointConfig::Activation::Tanh;
        else
            return configError("joint activation \"" + act + "\"");
        c.joint.vocabulary = joint.at("vocabulary").get<std::vector<std::string>>();

        const json &decoding = root.at("decoding");
        if (valueOr<std::string>(decoding, "model_type", "") != "tdt")
            return configError("the model is not a TDT transducer");
        const json &durations = decoding.at("durations");
        if (!durations.is_array())
            return configError("durations is not a list");
        for (const json &d : durations)
            c.durations.push_back(valueOf<int>(d, "durations"));
        if (auto g = decoding.find("greedy"); g != decoding.end() && g->is_object())
            c.maxSymbols = valueOr(*g, "max_symbols", 10);
    } catch (const std::exception &e) {
        return configError(e.what());
    }

    const auto &e = c.encoder;
    const int factor = e.subsamplingFactor;
    // The heads share the width equally, so it has to divide: 1024 over 8 heads gives 128 each.
    // heads is tested before the remainder, which would otherwise divide by zero.
    if (e.layers <= 0 || e.dModel <= 0 || e.heads <= 0 || e.dModel % e.heads != 0 || e.convChannels <= 0)
        return configError("encoder dimensions");
    // factor & (factor - 1) is zero for a power of two: 8 & 7 is 0, while 6 & 5 is 4. An odd
    // kernel has a middle tap, so a frame sees as many neighbours before it as after it. featIn is
    // the row width with which the encoder reads the mel features, so it has to equal the front
    // end's count.
    if (factor < 2 || (factor & (factor - 1)) != 0 || e.convKernel % 2 == 0 || e.featIn != c.preprocessor.features)
        return configError("encoder subsampling or kernel");
    if (c.decoder.predHidden <= 0 || c.decoder.layers <= 0 || c.joint.jointHidden <= 0)
        return configError("decoder dimensions");
    if (c.joint.vocabulary.empty() || c.durations.empty())
        return configError("empty vocabulary or durations");
    // Zero is allowed: such a decision stays on its frame, which is why the tokens of one frame
    // need the limit set below.
    for (int d : c.durations)
        if (d < 0 || d > kMaxDuration)
            return configError("a duration out of range");
    const auto &p = c.preprocessor;
    // The window sits inside the nFft values of the transform and cannot be longer. A stride so
    // short that it truncated to 0 samples is refused here too.
    if (p.sampleRate <= 0 || p.hopLength <= 0 || p.winLength <= 0 || p.winLength > p.nFft || p.features <= 0)
        return configError("front-end dimensions");
    // Sizes are allocated from before any tensor is read: each stays within what a model of this
    // kind can have, so a broken or hostile file cannot ask for gigabytes.
    const struct {
        const char *what;
        int64_t value, limit;
    } bounds[] = {
        {"n_layers", e.layers, kMaxEncoderLayers},
        {"d_model", e.dModel, kMaxWidth},
        {"n_heads", e.heads, kMaxHeads},
        {"ff_expansion_factor", e.ffExpansion, kMaxFeedForwardExpansion},
        {"subsampling_factor", factor, 8},
        {"subsampling_conv_channels", e.convChannels, kMaxWidth},
        {"conv_kernel_size", e.convKernel, kMaxConvKernel},
        {"pred_hidden", c.decoder.predHidden, kMaxWidth},
        {"pred_rnn_layers", c.decoder.layers, kMaxPredictionLayers},
        {"joint_hidden", c.joint.jointHidden, kMaxWidth},
        {"vocabulary", int64_t(c.joint.vocabulary.size()), kMaxVocabulary},
        {"durations", int64_t(c.durations.size()), kMaxDurations},
        {"features", p.features, kMaxFeatures},
        {"n_fft", p.nFft, kMaxFft},
        {"sample_rate", p.sampleRate, kMaxSampleRate},
        {"window_stride", p.hopLength, kMaxFft},
    };
    // The lower bound also covers values that no earlier check looked at, such as
    // ff_expansion_factor.
    for (const auto &b : bounds)
        if (b.value < 1 || b.value > b.limit)
            return configError("\"" + std::string(b.what) + "\" is " + std::to_string(b.value) + ", beyond "
                               + std::to_string(b.limit));
    // Tokens one frame may give before decoding moves on: a joint that never moves would
    // otherwise decode one frame for ever.
    c.maxSymbols = c.maxSymbols <= 0 ? kMaxSymbolsPerFrame : std::min(c.maxSymbols, kMaxSymbolsPerFrame);
    return c;
}

Result<ParakeetConfig> ParakeetConfig::load(const std::string &path)
{
    auto text = readModelText(path, QStringLiteral("Parakeet model configuration"));
    if (!text)
        return text.error();
    return parse(text.value());
}

}  // namespace sorvin::inference::parakeet
