#include "stores/TermMiner.h"

#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "stores/CorrectionWatcher.h"
#include "stores/DictionaryStore.h"
#include "stores/PhoneticIndexStore.h"
#include "stores/PhoneticKeys.h"
#include "stores/TermProposalStore.h"
#include "stores/UnicodeText.h"
#include "stores/WholeWord.h"

#include <QRegularExpression>

#include <algorithm>

namespace sorvin {
namespace {

const Logger &minerLog()
{
    static const Logger log("mining");
    return log;
}

ToneCategory toneOf(const PhoneticNGram &row) { return fromRawValue<ToneCategory>(row.tone()).value_or(ToneCategory::other); }

bool isAllLetters(const QString &word)
{
    for (const auto &r : unicode::graphemes(word)) {
        if (!unicode::isLetter(QStringView(word).mid(r.start, r.length())))
            return false;
    }
    return true;
}

}  // namespace

struct TermMiner::LanguagePass {
    PhoneticLanguage language;
    const Glossary &glossary;
    GlossaryIndex glossaryIndex;
    DictionaryIndex dictionaryIndex;
    QStringList entryTexts;
    std::vector<std::shared_ptr<PhoneticNGram>> rows;
    QStringList foldedForms;  // each row's example form case-folded, in row order
    QStringList taken;
    QStringList takenFolded;  // the same, case-folded: a cheap first test before the whole-word one
};

TermMiner::TermMiner(PhoneticIndexStore &index, TermProposalStore &proposals, DictionaryStore &dictionary,
                     MiningModel &model, GlossaryProvider glossary, KnownWordTest isKnownWord,
                     const LexicalTagger *tagger)
    : m_index(index), m_proposals(proposals), m_dictionary(dictionary), m_model(model), m_glossary(std::move(glossary)),
      m_isKnownWord(std::move(isKnownWord)), m_tagger(tagger)
{
}

TermMiner::KnownWordTest TermMiner::defaultKnownWordTest(SpellChecker &spellChecker)
{
    return [&spellChecker](const QString &word, PhoneticLanguage language) {
        return CorrectionWatcher::isKnownWord(spellChecker, word, rawValue(language));
    };
}

Task<TermMiner::Outcome> TermMiner::run(std::function<bool()> isAborted)
{
    SORVIN_MAIN_THREAD_ONLY();
    Outcome outcome;
    if (!m_model.isResident())
        co_return outcome;
    const Glossary glossary = m_glossary ? m_glossary() : Glossary::empty();
    const QStringList entryTexts = m_dictionary.entryTexts();

    for (const PhoneticLanguage language : {PhoneticLanguage::english, PhoneticLanguage::swedish}) {
        LanguagePass pass{language, glossary, glossary.phoneticIndex(language), {}, entryTexts, {}, {}, {}, {}};
        for (const QString &text : entryTexts) {
            for (const QString &key : phoneticKeys(text, language))
                pass.dictionaryIndex[key] << text;
        }
        pass.rows = m_index.candidates(kMinimumSightings, language);
        std::stable_sort(pass.rows.begin(), pass.rows.end(),
                         [](const auto &a, const auto &b) { return a->wordCount() > b->wordCount(); });
        for (const auto &row : pass.rows)
            pass.foldedForms << unicode::foldCase(row->exampleForm());
        // The list is walked by index: resolving a row settles later rows of the same list.
        for (size_t i = 0; i < pass.rows.size(); ++i) {
            if (isAborted()) {
                outcome.aborted = true;
                co_return outcome;
            }
            const bool keepGoing = co_await handleRow(pass, pass.rows[i], outcome, isAborted);
            if (!keepGoing) {
                outcome.aborted = true;
                co_return outcome;
            }
        }
    }
    co_return outcome;
}

Task<bool> TermMiner::handleRow(LanguagePass &pass, const std::shared_ptr<PhoneticNGram> &row, Outcome &outcome,
                                const std::function<bool()> &isAborted)
{
    if (!row->isOpen())
        co_return true;
    const QString heard = row->exampleForm();
    if (row->wordCount() == 1 && m_isKnownWord && m_isKnownWord(heard, pass.language))
        co_return true;
    const QString heardFolded = unicode::foldCase(heard);
    if (!heard.isEmpty()) {
        for (qsizetype i = 0; i < pass.taken.size(); ++i) {
            if (pass.takenFolded[i].contains(heardFolded) && containsWholeWord(heard, pass.taken[i]))
                co_return true;
        }
    }
    pass.taken << heard;
    pass.takenFolded << heardFolded;

    const QStringList candidates = candidateTerms(row->key(), heard, pass.glossaryIndex, pass.dictionaryIndex);
    for (const QString &candidate : candidates) {
        if (pass.entryTexts.contains(candidate)) {
            accept(pass, row, candidate, outcome);
            co_return true;
        }
    }
    if (const auto it = pass.glossaryIndex.find(row->key()); it != pass.glossaryIndex.end()) {
        for (const GlossaryTerm &term : it->second) {
            for (const QString &form : term.spoken) {
                if (form.toLower() == heard) {
                    accept(pass, row, term.term, outcome);
                    co_return true;
                }
            }
        }
    }

    if (candidates.isEmpty()) {
        bool unknownWord = false;
        for (const QString &word : heard.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
            if (unicode::graphemes(word).size() >= size_t(kShortestAskingWord) && isAllLetters(word)
                && !(m_isKnownWord && m_isKnownWord(word.toLower(), pass.language))) {
                unknownWord = true;
                break;
            }
        }
        if (!unknownWord) {
            if (pass.language == PhoneticLanguage::swedish)
                co_return true;
            if (!looksLikeNounPhrase(heard, m_tagger))
                co_return true;
        }
    }

    if (outcome.modelCalls >= kMaxModelCalls)
        co_return true;  // stays open for a later pass
    const QString question = prompt(heard, pass.language, toneOf(*row), candidates);
    const std::optional<QString> answer = co_await m_model.complete(question, kMaxAnswerTokens, isAborted);
    outcome.modelCalls += 1;
    if (isAborted())
        co_return false;
    if (const auto term = judge(pass, *row, answer))
        accept(pass, row, *term, outcome);
    else
        reject(pass, row, outcome);
    co_return true;
}

std::optional<QString> TermMiner::judge(const LanguagePass &pass, const PhoneticNGram &row,
                                        const std::optional<QString> &answer)
{
    if (!answer)
        return std::nullopt;
    const auto term = cleanedAnswer(*answer);
    if (!term)
        return std::nullopt;
    const QString heard = row.exampleForm();
    const QString normalTerm = normalizedPhrase(*term);
    const QString normalHeard = normalizedPhrase(heard);
    if (normalTerm == normalHeard)
        return std::nullopt;
    std::set<QString> heardKeys = phoneticKeys(heard, pass.language);
    heardKeys.insert(row.key());
    heardKeys.erase(QString());
    std::set<QString> keys = answerKeys(*term, pass.language, pass.glossary.terms());
    keys.erase(QString());
    const bool shared = std::any_of(keys.begin(), keys.end(), [&](const QString &k) { return heardKeys.count(k) > 0; });
    if (keys.empty() || !shared)
        return std::nullopt;
    if (const auto glossaryTerm = pass.glossary.matchingTerm(*term))
        return glossaryTerm;
    if (normalTerm != QString(normalHeard).remove(u' '))
        return term;
    // The answer only glues the heard words together: it must be a real word.
    if (m_isKnownWord && m_isKnownWord(term->toLower(), pass.language))
        return term;
    return std::nullopt;
}

void TermMiner::accept(LanguagePass &pass, const std::shared_ptr<PhoneticNGram> &row, const QString &term,
                       Outcome &outcome)
{
    const bool trusted = pass.glossary.matchingTerm(term).has_value();
    bool added = false;
    if (trusted && !m_dictionary.isTextTombstoned(term) && m_dictionary.add(term, DictionaryEntry::Source::mined)) {
        added = true;
        outcome.addedWords.push_back(term);
    }
    if (const auto proposal = m_proposals.record(row->exampleForm(), term, pass.language, toneOf(*row), row->count(),
                                                 row->key()))
        outcome.proposedPairs.push_back({proposal->heard(), proposal->text()});
    resolve(pass, row, added ? PhoneticNGram::Resolution::added : PhoneticNGram::Resolution::proposed);
}

void TermMiner::reject(LanguagePass &pass, const std::shared_ptr<PhoneticNGram> &row, Outcome &outcome)
{
    minerLog().info("mining: rejected answer for a %ld-word cluster (count %ld)", long(row->wordCount()),
                     long(row->count()));
    resolve(pass, row, PhoneticNGram::Resolution::rejected);
    outcome.rejected += 1;
}

void TermMiner::resolve(const LanguagePass &pass, const std::shared_ptr<PhoneticNGram> &row,
                        PhoneticNGram::Resolution resolution)
{
    m_index.resolveRow(row, resolution);
    const QString phrase = row->exampleForm();
    const QString folded = unicode::foldCase(phrase);
    for (size_t i = 0; i < pass.rows.size(); ++i) {
        const auto &other = pass.rows[i];
        if (other == row || !other->isOpen() || other->wordCount() >= row->wordCount())
            continue;
        if (folded.contains(pass.foldedForms[qsizetype(i)]) && containsWholeWord(other->exampleForm(), phrase)) {
            other->setResolvedRaw(rawValue(resolution));
            m_index.saveAndAnnounce();
        }
    }
}

}  // namespace sorvin
