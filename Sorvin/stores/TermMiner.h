#pragma once

#include "platform/Task.h"
#include "stores/Glossary.h"
#include "stores/LearnedPair.h"
#include "stores/MinerPrompt.h"
#include "stores/MiningModel.h"
#include "stores/PhoneticNGram.h"

#include <functional>
#include <memory>
#include <vector>

namespace sorvin {

class DictionaryStore;
class PhoneticIndexStore;
class SpellChecker;
class TermProposalStore;

// Walks the phrases the recogniser keeps writing, names the term each stands for (from the
// dictionary, the glossary's spoken forms or, at most three times a pass, the local model) and
// turns it into dictionary words and proposals. Main thread only.
class TermMiner : public MinerText {
public:
    using GlossaryProvider = std::function<Glossary()>;
    using KnownWordTest = std::function<bool(const QString &word, PhoneticLanguage language)>;

    static constexpr int kMinimumSightings = 4;
    static constexpr int kMaxModelCalls = 3;
    static constexpr int kMaxAnswerTokens = 24;
    static constexpr int kShortestAskingWord = 3;

    struct Outcome {
        std::vector<QString> addedWords;
        std::vector<LearnedPair> proposedPairs;
        int rejected = 0;
        int modelCalls = 0;
        bool aborted = false;
        bool operator==(const Outcome &) const = default;
    };

    TermMiner(PhoneticIndexStore &index, TermProposalStore &proposals, DictionaryStore &dictionary, MiningModel &model,
              GlossaryProvider glossary, KnownWordTest isKnownWord, const LexicalTagger *tagger = nullptr);

    // The spell checker's test with the language codes "en" and "sv".
    static KnownWordTest defaultKnownWordTest(SpellChecker &spellChecker);

    // Noun-phrase tests of English phrases without candidates; without a tagger they never pass.
    void setLexicalTagger(const LexicalTagger *tagger) { m_tagger = tagger; }

    MiningModel &model() const { return m_model; }

    // One pass over English, then Swedish. `isAborted` may be called from the model's thread.
    Task<Outcome> run(std::function<bool()> isAborted);

private:
    struct LanguagePass;

    Task<bool> handleRow(LanguagePass &pass, const std::shared_ptr<PhoneticNGram> &row, Outcome &outcome,
                         const std::function<bool()> &isAborted);
    void accept(LanguagePass &pass, const std::shared_ptr<PhoneticNGram> &row, const QString &term, Outcome &outcome);
    void reject(LanguagePass &pass, const std::shared_ptr<PhoneticNGram> &row, Outcome &outcome);
    std::optional<QString> judge(const LanguagePass &pass, const PhoneticNGram &row, const std::optional<QString> &answer);
    void resolve(const LanguagePass &pass, const std::shared_ptr<PhoneticNGram> &row, PhoneticNGram::Resolution resolution);

    PhoneticIndexStore &m_index;
    TermProposalStore &m_proposals;
    DictionaryStore &m_dictionary;
    MiningModel &m_model;
    GlossaryProvider m_glossary;
    KnownWordTest m_isKnownWord;
    const LexicalTagger *m_tagger;
};

}  // namespace sorvin
