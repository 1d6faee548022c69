#include "inference/whisper/WhisperConfig.h"
#include "inference/core/ModelFile.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace sorvin::inference::whisper {

namespace {

Error configError(const std::string &what)
{
    return Error::make(QString::fromStdString("Whisper config.json: " + what), QStringLiteral("whisper"));
}

}  // namespace

Result<WhisperConfig> WhisperConfig::fromJson(const std::string &text)
{
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return configError("not a JSON object");
    // A field of the wrong type reads as a value no model has.
    auto field = [&json](const char *key, const char *fallback) -> std::string {
        const auto it = json.find(key);
        if (it == json.end())
            return fallback;
        return it->is_string() ? it->get<std::string>() : std::string("(not a string)");
    };
    if (field("model_type", "whisper") != "whisper")
        return configError("model_type is not \"whisper\"");
    const std::string activation = field("activation_function", "gelu");
    if (activation != "gelu")
        return configError("unsupported activation \"" + activation + "\"");

    WhisperConfig c;
    struct Field {
        const char *key;
        int *target;
        bool required;
    };
    const Field fields[] = {
        {"d_model", &c.dModel, true},
        {"vocab_size", &c.vocabSize, true},
        {"num_mel_bins", &c.numMelBins, false},
        {"encoder_layers", &c.encoderLayers, true},
        {"encoder_attention_heads", &c.encoderHeads, true},
        {"encoder_ffn_dim", &c.encoderFfnDim, true},
        {"decoder_layers", &c.decoderLayers, true},
        {"decoder_attention_heads", &c.decoderHeads, true},
        {"decoder_ffn_dim", &c.decoderFfnDim, true},
        {"max_source_positions", &c.maxSourcePositions, false},
        {"max_target_positions", &c.maxTargetPositions, false},
    };
    for (const auto &f : fields) {
        const auto it = json.find(f.key);
        if (it == json.end() || it->is_null()) {
            if (f.required)
                return configError(std::string("missing \"") + f.key + "\"");
            continue;
        }
        if (!it->is_number_integer() || it->get<long long>() <= 0 || it->get<long long>() > (1 << 24))
            return configError(std::string("\"") + f.key + "\" is not a positive integer");
        *f.target = it->get<int>();
    }
    if (const auto it = json.find("scale_embedding"); it != json.end()) {
        if (!it->is_boolean())
            return configError("\"scale_embedding\" is not a Boolean");
        c.scaleEmbedding = it->get<bool>();
    }
    if (c.dModel % c.encoderHeads != 0 || c.dModel % c.decoderHeads != 0)
        return configError("d_model is not a multiple of the head count");
    return c;
}

Result<WhisperConfig> WhisperConfig::load(const std::string &path)
{
    auto text = readModelText(path, QStringLiteral("Whisper model configuration"));
    if (!text)
        return text.error();
    return fromJson(text.value());
}

}  // namespace sorvin::inference::whisper
