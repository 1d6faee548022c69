#pragma once

#include "platform/LanguageRecognizer.h"

namespace sorvin {

// Language recognition by CLD2 (Compact Language Detector 2). CLD2 takes one boosted language
// and a list of expected content languages, not weights: the heaviest hint is boosted and every
// hint is listed. CLD2 weighs nothing under a few words ("Tack så mycket"): such a text gets no
// verdict rather than "und".
class Cld2LanguageRecognizer final : public LanguageRecognizer {
public:
    std::optional<QString> dominantLanguage(const QString &text, const Hints &hints) const override;
};

}  // namespace sorvin
