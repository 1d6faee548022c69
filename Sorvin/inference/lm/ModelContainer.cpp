#include "inference/lm/ModelContainer.h"

#include "inference/lm/FileText.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace sorvin::inference::lm {

ModelConfiguration ModelConfiguration::qwen3_4b_4bit()
{
    ModelConfiguration c;
    c.id = "mlx-community/Qwen3-4B-4bit";
    c.revision = "main";
    c.extraEOSTokens = {"<|im_end|>", "<|endoftext|>"};
    return c;
}

LMInput ModelContext::prepare(const std::vector<ChatMessage> &messages, bool enableThinking) const
{
    return LMInput{tokenizer.encode(qwen3ChatStretches(messages, enableThinking))};
}

std::string tokenizerConfigEosToken(const std::string &json)
{
    const auto j = nlohmann::json::parse(json, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("eos_token"))
        return {};
    const auto &eos = j["eos_token"];
    if (eos.is_string())
        return eos.get<std::string>();
    if (eos.is_object() && eos.contains("content") && eos["content"].is_string())
        return eos["content"].get<std::string>();
    return {};
}

Result<std::shared_ptr<ModelContainer>> ModelContainer::load(const ModelConfiguration &configuration)
{
    namespace fs = std::filesystem;
    const fs::path dir(configuration.directory);
    auto tokenizer = Tokenizer::fromFile((dir / "tokenizer.json").string());
    if (!tokenizer)
        return tokenizer.error();
    auto model = Qwen3Model::load(dir.string());
    if (!model)
        return model.error();

    std::shared_ptr<ModelContainer> c(new ModelContainer);
    c->m_configuration = configuration;
    c->m_tokenizer = std::move(tokenizer.value());
    c->m_model = std::move(model.value());
    for (int32_t id : c->m_model->config().eosTokenIds)
        c->m_eos.insert(id);
    // tokenizer_config.json names the tokenizer's own end token.
    if (auto text = readFileText((dir / "tokenizer_config.json").string(), QStringLiteral("tokenizer configuration"))) {
        if (auto id = c->m_tokenizer.tokenId(tokenizerConfigEosToken(text.value())))
            c->m_eos.insert(*id);
    }
    for (const auto &t : configuration.extraEOSTokens) {
        if (auto id = c->m_tokenizer.tokenId(t))
            c->m_eos.insert(*id);
    }
    return c;
}

}  // namespace sorvin::inference::lm
