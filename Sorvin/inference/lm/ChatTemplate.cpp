/*
 * Builds the Qwen3 prompt as a list of stretches, each marked as either template text whose
 * markers count as tokens or message text that stays plain. The string form joins the same
 * stretches, so the two cannot drift apart, but the joined text loses that marking.
 */
#include "inference/lm/ChatTemplate.h"

namespace sorvin::inference::lm {

std::vector<Tokenizer::Stretch> qwen3ChatStretches(const std::vector<ChatMessage> &messages, bool enableThinking,
                                                   bool addGenerationPrompt)
{
    using Added = Tokenizer::AddedTokens;
    // A single user message with the default flags gives five stretches: three for the message and
    // two that open the assistant's turn.
    std::vector<Tokenizer::Stretch> out;
    for (const auto &m : messages) {
        const char *role = m.role == ChatMessage::Role::System ? "system"
                           : m.role == ChatMessage::Role::User ? "user"
                                                               : "assistant";
        out.push_back({std::string("<|im_start|>") + role + "\n", Added::Matched});
        out.push_back({m.content, Added::AsText});
        out.push_back({"<|im_end|>\n", Added::Matched});
    }
    if (addGenerationPrompt) {
        out.push_back({"<|im_start|>assistant\n", Added::Matched});
        if (!enableThinking)
            out.push_back({"<think>\n\n</think>\n\n", Added::Matched});
    }
    return out;
}

std::string renderQwen3Chat(const std::vector<ChatMessage> &messages, bool enableThinking, bool addGenerationPrompt)
{
    std::string out;
    for (const auto &stretch : qwen3ChatStretches(messages, enableThinking, addGenerationPrompt))
        out += stretch.text;
    return out;
}

}  // namespace sorvin::inference::lm
