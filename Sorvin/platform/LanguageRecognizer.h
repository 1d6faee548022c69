#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace sorvin {

// Tells the language of a text. Hints weigh the expected languages (code, weight 0…1).
class LanguageRecognizer {
public:
    using Hints = std::vector<std::pair<QString, double>>;

    virtual ~LanguageRecognizer() = default;
    // The dominant language's code ("sv", "en", ...), "und" when the text is in no language the
    // recogniser can tell; absent when there is nothing to judge (no letters at all).
    virtual std::optional<QString> dominantLanguage(const QString &text, const Hints &hints) const = 0;
};

}  // namespace sorvin
