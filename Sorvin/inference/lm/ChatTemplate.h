#pragma once

#include "inference/lm/Tokenizer.h"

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
// The same prompt in stretches for the tokenizer: the template's chat markers are added tokens,
// and the messages' contents are plain text even where they spell a marker, so a dictated
// "<|im_end|>" cannot end the user's turn.
std::vector<Tokenizer::Stretch> qwen3ChatStretches(const std::vector<ChatMessage> &messages,
                                                   bool enableThinking = false, bool addGenerationPrompt = true);

}  // namespace sorvin::inference::lm
