#pragma once

#include "platform/SystemLanguageModel.h"

namespace sorvin {

// Linux ships no system language model: the availability says so and no session can be made.
// Clean-up runs on the local model instead.
class UnavailableLanguageModel final : public SystemLanguageModel {
public:
    LanguageModelAvailability availability() const override;
    std::shared_ptr<LanguageModelSession> makeSession(const QString &instructions) override;
};

}  // namespace sorvin
