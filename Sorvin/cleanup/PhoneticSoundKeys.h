#pragma once

#include "cleanup/PromptBuilder.h"

namespace sorvin {

// The prompt builder's sound keys answered by the stores' phonetic keys and n-gram index.
class PhoneticSoundKeys final : public PromptBuilder::SoundKeys {
public:
    std::set<QString> phoneticKeys(const QString &term, PromptBuilder::SoundLanguage language) const override;
    std::vector<PromptBuilder::SoundObservation> observations(const QString &text,
                                                              PromptBuilder::SoundLanguage language) const override;
};

}  // namespace sorvin
