#pragma once

// The pure text side of term mining: the phrase's normal form, candidates by sound, the
// noun-phrase test, the prompt and the checks of the model's answer. No state, no store.

#include "dictation/ToneCategory.h"
#include "platform/LexicalTagger.h"
#include "stores/Glossary.h"
#include "stores/PhoneticLanguage.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace sorvin {

struct MinerText {
    using GlossaryIndex = std::unordered_map<QString, std::vector<GlossaryTerm>>;
    using DictionaryIndex = std::unordered_map<QString, QStringList>;

    static constexpr int kMaxAnswerCharacters = 48;
    static constexpr int kMaxAnswerWords = 4;

    // Lower-cased words of letters and numbers only, one space apart: "Type-Script!" → "typescript".
    static QString normalizedPhrase(const QString &text);
    // Glossary terms then dictionary words filed under the key, without the heard phrase itself
    // and without repeats that differ only in case.
    static QStringList candidateTerms(const QString &key, const QString &heard, const GlossaryIndex &glossary,
                                      const DictionaryIndex &dictionary);
    // Without a tagger nothing looks like a noun phrase.
    static std::vector<LexicalTagger::Tag> lexicalTags(const QString &phrase, const LexicalTagger *tagger);
    static bool looksLikeNounPhrase(const QString &phrase, const LexicalTagger *tagger);
    static QString prompt(const QString &heard, PhoneticLanguage language, ToneCategory tone,
                          const QStringList &candidates);
    // One clean term from the model's free text, or none.
    static std::optional<QString> cleanedAnswer(const QString &answer);
    static bool hasControlCharacters(const QString &text);
    // The answer's keys, with those of the glossary term it names (its spoken forms too).
    static std::set<QString> answerKeys(const QString &answer, PhoneticLanguage language,
                                        const std::vector<GlossaryTerm> &terms);
};

}  // namespace sorvin
