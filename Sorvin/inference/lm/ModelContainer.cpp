#include "inference/lm/ModelContainer.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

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
    std::ifstream in(dir / "tokenizer_config.json");
    if (in) {
        const auto j = nlohmann::json::parse(in, nullptr, false);
        if (!j.is_discarded() && j.is_object() && j.contains("eos_token")) {
            std::string eos;
            if (j["eos_token"].is_string())
                eos = j["eos_token"].get<std::string>();
            else if (j["eos_token"].is_object() && j["eos_token"].contains("content"))
                eos = j["eos_token"]["content"].get<std::string>();
            if (auto id = c->m_tokenizer.tokenId(eos))
                c->m_eos.insert(*id);
        }
    }
    for (const auto &t : configuration.extraEOSTokens) {
        if (auto id = c->m_tokenizer.tokenId(t))
            c->m_eos.insert(*id);
    }
    return c;
}

}  // namespace sorvin::inference::lm
