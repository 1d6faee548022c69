#pragma once

#include <QString>

namespace sorvin {

// Whether a word is in a language's dictionary ("known word"). Used to tell real vocabulary from
// mis-hearings and new terms. Language codes are BCP-47 primaries or full tags ("en", "sv",
// "en-US"); a language without an installed dictionary knows no words, so callers must ask
// `hasLanguage` before treating "unknown" as meaningful.
class SpellChecker {
public:
    virtual ~SpellChecker() = default;
    virtual bool hasLanguage(const QString &languageCode) = 0;
    virtual bool isKnownWord(const QString &word, const QString &languageCode) = 0;
};

}  // namespace sorvin
