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
    // The dominant language's code ("sv", "en", ...), "und" when the recogniser weighed
    // languages but none won; absent when it has no hypothesis at all (no letters, or too few
    // words to weigh).
    virtual std::optional<QString> dominantLanguage(const QString &text, const Hints &hints) const = 0;
};

}  // namespace sorvin
