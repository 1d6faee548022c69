#pragma once

#include <string>
#include <vector>

namespace sorvin::inference::lm {

struct ChatMessage {
    enum class Role { System, User, Assistant };
    Role role = Role::User;
    std::string content;
};

// The Qwen3 chat prompt, rendered by fixed code: the template shipped with a model is data and
// is never executed. With thinking disabled the assistant turn opens with an empty think block,
// as the model's own template renders it.
std::string renderQwen3Chat(const std::vector<ChatMessage> &messages, bool enableThinking = false,
                            bool addGenerationPrompt = true);

}  // namespace sorvin::inference::lm
