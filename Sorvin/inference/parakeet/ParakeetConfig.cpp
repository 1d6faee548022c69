#include "inference/parakeet/ParakeetConfig.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace sorvin::inference::parakeet {

namespace {

using nlohmann::json;

Error configError(const std::string &what)
{
    return Error::make(QString::fromStdString("The Parakeet model configuration is not usable: " + what),
                       QStringLiteral("parakeet"));
}

int subsamplingStages(int factor)
{
    int stages = 0;
    while ((1 << stages) < factor)
        ++stages;
    return stages;
}

template <class T>
T valueOr(const json &object, const char *key, T fallback)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return fallback;
    return it->get<T>();
}

}  // namespace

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
        c.preprocessor.winLength = int(valueOr(pre, "window_size", 0.025) * c.preprocessor.sampleRate);
        c.preprocessor.hopLength = int(valueOr(pre, "window_stride", 0.01) * c.preprocessor.sampleRate);
        c.preprocessor.perFeature = valueOr<std::string>(pre, "normalize", "per_feature") == "per_feature";
        c.preprocessor.preemph = valueOr(pre, "preemph", 0.97f);
        c.preprocessor.magPower = valueOr(pre, "mag_power", 2.0f);
        c.preprocessor.logGuard = valueOr(pre, "log_zero_guard_value", 5.9604645e-8f);
        const std::string window = valueOr<std::string>(pre, "window", "hann");
        if (window != "hann" && window != "hanning")
            return configError("window \"" + window + "\"");

        const json &enc = root.at("encoder");
        c.encoder.featIn = enc.at("feat_in").get<int>();
        c.encoder.layers = enc.at("n_layers").get<int>();
        c.encoder.dModel = enc.at("d_model").get<int>();
        c.encoder.heads = enc.at("n_heads").get<int>();
        c.encoder.ffExpansion = valueOr(enc, "ff_expansion_factor", 4);
        c.encoder.subsamplingFactor = valueOr(enc, "subsampling_factor", 8);
        c.encoder.convChannels = enc.at("subsampling_conv_channels").get<int>();
        c.encoder.convKernel = valueOr(enc, "conv_kernel_size", 9);
        c.encoder.xscaling = valueOr(enc, "xscaling", false);
        if (valueOr<std::string>(enc, "subsampling", "dw_striding") != "dw_striding")
            return configError("only dw_striding subsampling is supported");
        if (valueOr<std::string>(enc, "self_attention_model", "rel_pos") != "rel_pos")
            return configError("only rel_pos self-attention is supported");

        const json &dec = root.at("decoder");
        c.decoder.predHidden = dec.at("prednet").at("pred_hidden").get<int>();
        c.decoder.layers = dec.at("prednet").at("pred_rnn_layers").get<int>();

        const json &joint = root.at("joint");
        c.joint.jointHidden = joint.at("jointnet").at("joint_hidden").get<int>();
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
        c.durations = decoding.at("durations").get<std::vector<int>>();
        if (auto g = decoding.find("greedy"); g != decoding.end() && g->is_object())
            c.maxSymbols = valueOr(*g, "max_symbols", 10);
    } catch (const std::exception &e) {
        return configError(e.what());
    }

    const auto &e = c.encoder;
    const int factor = e.subsamplingFactor;
    if (e.layers <= 0 || e.dModel <= 0 || e.heads <= 0 || e.dModel % e.heads != 0 || e.convChannels <= 0)
        return configError("encoder dimensions");
    if (factor < 2 || (factor & (factor - 1)) != 0 || e.convKernel % 2 == 0 || e.featIn != c.preprocessor.features)
        return configError("encoder subsampling or kernel");
    if (c.decoder.predHidden <= 0 || c.decoder.layers <= 0 || c.joint.jointHidden <= 0)
        return configError("decoder dimensions");
    if (c.joint.vocabulary.empty() || c.durations.empty())
        return configError("empty vocabulary or durations");
    for (int d : c.durations)
        if (d < 0)
            return configError("negative duration");
    const auto &p = c.preprocessor;
    if (p.sampleRate <= 0 || p.hopLength <= 0 || p.winLength <= 0 || p.winLength > p.nFft || p.features <= 0)
        return configError("front-end dimensions");
    if (c.maxSymbols <= 0)
        c.maxSymbols = 10;
    return c;
}

Result<ParakeetConfig> ParakeetConfig::load(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Error::make(QString::fromStdString("Could not read " + path), QStringLiteral("parakeet"));
    std::stringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

}  // namespace sorvin::inference::parakeet
