#pragma once

#include "inference/lm/ChatTemplate.h"
#include "inference/lm/Generation.h"
#include "inference/lm/Qwen3Model.h"
#include "inference/lm/Tokenizer.h"
#include "platform/Result.h"

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace sorvin::inference::lm {

// Which model to load: a hub repository id (with revision) and the folder holding its files,
// plus end-of-sequence tokens beyond those of the config and the tokenizer.
struct ModelConfiguration {
    std::string id;                    // e.g. "mlx-community/Qwen3-4B-4bit"
    std::string revision = "main";
    std::string directory;             // the folder read by the loader
    std::vector<std::string> extraEOSTokens;

    // The preset of the local clean-up model.
    static ModelConfiguration qwen3_4b_4bit();
};

// The prepared model input: the chat prompt's token ids.
struct LMInput {
    std::vector<int32_t> tokens;
};

// What a closure run by the container sees.
class ModelContext {
public:
    ModelContext(Qwen3Model &model, const Tokenizer &tokenizer, const ModelConfiguration &configuration,
                 std::set<int32_t> eos)
        : model(model), tokenizer(tokenizer), configuration(configuration), eosTokens(std::move(eos))
    {
    }

    // One chat turn rendered with the Qwen3 template and tokenised.
    LMInput prepare(const std::vector<ChatMessage> &messages, bool enableThinking = false) const;
    LMInput prepareUser(const std::string &userText, bool enableThinking = false) const
    {
        return prepare({ChatMessage{ChatMessage::Role::User, userText}}, enableThinking);
    }

    std::vector<KVCache> newCaches() const { return model.makeCaches(); }
    Result<TokenIterator> makeIterator(std::vector<int32_t> input, std::vector<KVCache> &caches,
                                       const GenerateParameters &params) const
    {
        return TokenIterator::make(std::move(input), model, caches, params);
    }
    Result<GenerateResult> generate(
        TokenIterator &iterator, const GenerateParameters &params,
        const std::function<GenerateDisposition(const std::vector<int32_t> &)> &didGenerate) const
    {
        return lm::generate(iterator, params, tokenizer, eosTokens, didGenerate);
    }

    Qwen3Model &model;
    const Tokenizer &tokenizer;
    const ModelConfiguration &configuration;
    const std::set<int32_t> eosTokens;
};

// The end token a tokenizer_config.json names ("eos_token": its text, or an object with its
// "content"); empty when it names none.
std::string tokenizerConfigEosToken(const std::string &json);

// A loaded model with its tokenizer. `perform` runs closures one at a time (from any thread),
// so two generations never share the model.
class ModelContainer {
public:
    // Reads config.json, tokenizer.json (and tokenizer_config.json for its end token) and every
    // *.safetensors of the configuration's folder. Never touches the network.
    static Result<std::shared_ptr<ModelContainer>> load(const ModelConfiguration &configuration);

    template <class F>
    auto perform(F &&fn)
    {
        std::lock_guard lock(m_mutex);
        ModelContext context(*m_model, m_tokenizer, m_configuration, m_eos);
        return fn(context);
    }

    const ModelConfiguration &configuration() const { return m_configuration; }
    const std::set<int32_t> &eosTokens() const { return m_eos; }
    // What the model's weights hold; fixed once loaded, so read without taking the model.
    int64_t memoryBytes() const { return m_model->memoryBytes(); }

private:
    ModelContainer() = default;

    std::mutex m_mutex;
    ModelConfiguration m_configuration;
    std::unique_ptr<Qwen3Model> m_model;
    Tokenizer m_tokenizer;
    std::set<int32_t> m_eos;
};

}  // namespace sorvin::inference::lm
