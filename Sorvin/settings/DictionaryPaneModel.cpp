/*
 * Turns plain input values into the texts, flags and rows that the Dictionary pane draws, without
 * touching widgets or stores. make() does the whole conversion in one pass, taking word rows from
 * wordRow() and field cards from a fixed table; the same inputs give the same model.
 */
#include "settings/DictionaryPaneModel.h"

#include "platform/NumberFormats.h"
#include "settings/CleanupLevelModel.h"

namespace sorvin {
namespace {

struct FieldTexts {
    VocabularyDomain domain;
    const char16_t *title, *example, *description;
};

// The order here is the order of the cards on screen. make() reads one entry for each slot of
// fieldCards, so the table must not be shorter than that array.
constexpr FieldTexts kFields[] = {
    {VocabularyDomain::general, u"General", u"No word list \u2014 every new term asks first.",
     u"No assumptions about your vocabulary. Everything background learning finds is queued as a suggestion for you to "
     u"accept or dismiss."},
    {VocabularyDomain::developer, u"Developer",
     u"cube control \u2192 kubectl \u00B7 engine x \u2192 nginx \u00B7 sea sharp \u2192 C#",
     u"Programming and infrastructure \u2014 languages, frameworks, cloud services and command-line tools."},
    {VocabularyDomain::medical, u"Medical", u"tacky cardia \u2192 tachycardia \u00B7 met oh pro lol \u2192 metoprolol",
     u"Clinical vocabulary \u2014 drug names, conditions, anatomy, procedures and chart abbreviations."},
    {VocabularyDomain::legal, u"Legal", u"a stopple \u2192 estoppel \u00B7 vwar deer \u2192 voir dire",
     u"Legal terms of art \u2014 Latin phrases, procedure, contract and litigation vocabulary."},
    {VocabularyDomain::academic, u"Academic", u"an ova \u2192 ANOVA \u00B7 lay tech \u2192 LaTeX",
     u"Research vocabulary \u2014 statistics, methodology, publishing and grant terminology."},
    {VocabularyDomain::finance, u"Finance", u"ee bit dah \u2192 EBITDA \u00B7 reet \u2192 REIT",
     u"Finance and accounting \u2014 reporting standards, markets, banking and deal terms."},
};

QString text(const char16_t *s) { return QString::fromUtf16(s); }

}  // namespace

QString dictionaryTabTitle(DictionaryTab tab)
{
    switch (tab) {
    case DictionaryTab::words: return QStringLiteral("Words");
    case DictionaryTab::learning: return QStringLiteral("Learning");
    case DictionaryTab::field: return QStringLiteral("Your field");
    }
    // Reached only by a value outside the enumerators. Without a default case, the compiler can
    // warn when a new tab has no title.
    return {};
}

// The source is tested before the heard form, so a mined word counts as learned in the background
// even though it may have a heard form too. A word with neither gets no mark.
DictionaryPaneModel::WordRow DictionaryPaneModel::wordRow(const Word &word)
{
    WordRow row{std::nullopt, word.heard, word.text};
    if (word.source == DictionaryEntry::Source::mined)
        row.markTooltip = QStringLiteral("Learned in the background from repeated mis-hearings");
    else if (word.heard)
        row.markTooltip = QStringLiteral("Learned from a correction");
    return row;
}

// True at the first character other than a space or tab: " a" passes, while an empty or all-blank
// text does not.
bool DictionaryPaneModel::canAdd(const QString &typed)
{
    for (const QChar c : typed) {
        if (c != u' ' && c != u'\t')
            return true;
    }
    return false;
}

// Rows come out in input order, one for each item, because the pane pairs them with its own lists
// by index.
DictionaryPaneModel DictionaryPaneModel::make(const Inputs &in)
{
    DictionaryPaneModel m;
    for (const Word &word : in.words)
        m.wordRows.push_back(wordRow(word));

    const QString model = QString::fromLatin1(kLocalModelDisplayName);
    m.showsSuggestions = in.termMiningEnabled;
    // The count appears only when there is something to count: three suggestions give "Suggested
    // words (3)".
    m.suggestionsHeading = in.suggestions.empty()
                               ? QStringLiteral("Suggested words")
                               : QStringLiteral("Suggested words (") + formats::plainInteger(std::int64_t(in.suggestions.size())) + u')';
    for (const Suggestion &s : in.suggestions)
        m.suggestionRows.push_back({s.heard, s.text, QStringLiteral("heard ") + formats::plainInteger(s.evidenceCount) + u'\u00D7'});
    m.lookNowSubtitle = in.modelResident
                            ? QStringLiteral("Runs a pass over what you have dictated so far instead of waiting for a quiet moment.")
                            : QStringLiteral("Needs the ") + model +
                                  QStringLiteral(" model loaded \u2014 select it under Cleanup and give it a moment.");
    m.lookNowLabel = in.isLookingNow ? QStringLiteral("Looking\u2026") : QStringLiteral("Look now");
    // Needs both: a loaded model and no pass already running.
    m.lookNowEnabled = !in.isLookingNow && in.modelResident;

    m.showsLearningOffNotice = !in.termMiningEnabled;
    for (std::size_t i = 0; i < m.fieldCards.size(); ++i) {
        const FieldTexts &f = kFields[i];
        // The domains in the table differ, so at most one card is selected.
        m.fieldCards[i] = {f.domain, text(f.title), text(f.example), text(f.description), f.domain == in.domain};
    }
    return m;
}

}  // namespace sorvin
