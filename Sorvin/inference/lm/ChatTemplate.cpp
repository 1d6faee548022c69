#include "inference/lm/ChatTemplate.h"

namespace sorvin::inference::lm {

std::string renderQwen3Chat(const std::vector<ChatMessage> &messages, bool enableThinking, bool addGenerationPrompt)
{
    std::string out;
    for (const auto &m : messages) {
        const char *role = m.role == ChatMessage::Role::System ? "system"
                           : m.role == ChatMessage::Role::User ? "user"
                                                               : "assistant";
        out += "<|im_start|>";
        out += role;
        out += "\n";
        out += m.content;
        out += "<|im_end|>\n";
    }
    if (addGenerationPrompt) {
        out += "<|im_start|>assistant\n";
        if (!enableThinking)
            out += "<think>\n\n</think>\n\n";
    }
    return out;
}

}  // namespace sorvin::inference::lm
