#include "inference/lm/Qwen3Config.h"

#include "inference/lm/FileText.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace sorvin::inference::lm {

namespace {

Error configError(const QString &what)
{
    return Error::make(what, QStringLiteral("config"));
}

}  // namespace

Result<Qwen3Config> Qwen3Config::fromFile(const std::string &path)
{
    auto text = readFileText(path, QStringLiteral("model configuration"));
    if (!text)
        return text.error();
    return fromJson(text.value());
}

Result<Qwen3Config> Qwen3Config::fromJson(const std::string &text)
{
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return configError(QStringLiteral("The model configuration is not valid JSON."));
    Qwen3Config c;
    auto positive = [](const nlohmann::json &o, const char *key, int &out, bool required, int64_t most = 1 << 24) {
        if (!o.contains(key))
            return !required;
        if (!o[key].is_number_integer() || o[key].get<int64_t>() <= 0 || o[key].get<int64_t>() > most)
            return false;
        out = o[key].get<int>();
        return true;
    };
    auto integer = [&](const char *key, int &out, bool required) { return positive(j, key, out, required); };
    if (j.contains("model_type") && j["model_type"].is_string())
        c.modelType = j["model_type"].get<std::string>();
    if (c.modelType != "qwen3")
        return configError(QStringLiteral("The model type \"%1\" is not supported (expected qwen3).")
                               .arg(QString::fromStdString(c.modelType)));
    for (auto [key, field] : {std::pair{"hidden_size", &c.hiddenSize}, {"intermediate_size", &c.intermediateSize},
                              {"num_hidden_layers", &c.layers}, {"num_attention_heads", &c.heads},
                              {"vocab_size", &c.vocabSize}}) {
        if (!integer(key, *field, true))
            return configError(QStringLiteral("The model configuration lacks a valid \"%1\".").arg(QLatin1String(key)));
    }
    c.kvHeads = c.heads;
    if (!integer("num_key_value_heads", c.kvHeads, false))
        return configError(QStringLiteral("The model configuration has an invalid \"num_key_value_heads\"."));
    c.headDim = c.hiddenSize / c.heads;
    if (!integer("head_dim", c.headDim, false))
        return configError(QStringLiteral("The model configuration has an invalid \"head_dim\"."));
    if (c.heads % c.kvHeads != 0 || c.headDim % 2 != 0)
        return configError(QStringLiteral("The model's attention heads do not form groups."));
    if (j.contains("rms_norm_eps") && j["rms_norm_eps"].is_number())
        c.rmsNormEps = j["rms_norm_eps"].get<float>();
    if (j.contains("rope_theta") && j["rope_theta"].is_number())
        c.ropeTheta = j["rope_theta"].get<float>();
    else if (j.contains("rope_parameters") && j["rope_parameters"].is_object()
             && j["rope_parameters"].contains("rope_theta") && j["rope_parameters"]["rope_theta"].is_number())
        c.ropeTheta = j["rope_parameters"]["rope_theta"].get<float>();
    if (j.contains("tie_word_embeddings")) {
        if (!j["tie_word_embeddings"].is_boolean())
            return configError(QStringLiteral("The model configuration has an invalid \"tie_word_embeddings\"."));
        c.tieWordEmbeddings = j["tie_word_embeddings"].get<bool>();
    }
    if (j.contains("eos_token_id")) {
        const auto &e = j["eos_token_id"];
        if (e.is_number_integer())
            c.eosTokenIds.push_back(e.get<int32_t>());
        else if (e.is_array())
            for (const auto &v : e)
                if (v.is_number_integer())
                    c.eosTokenIds.push_back(v.get<int32_t>());
    }
    if (j.contains("quantization") && j["quantization"].is_object()) {
        const auto &q = j["quantization"];
        c.quantized = true;
        if (!positive(q, "group_size", c.groupSize, false) || !positive(q, "bits", c.bits, false, 32))
            return configError(QStringLiteral("The model configuration has an invalid \"quantization\"."));
    }
    return c;
}

}  // namespace sorvin::inference::lm
