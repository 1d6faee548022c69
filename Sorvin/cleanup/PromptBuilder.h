#pragma once

// One dictation as the clean-up passes see it, and the text operations they share with the speech
// engines (spoken lists, sentence gaps, paragraph breaks). Offsets are UTF-16 units (QString).

#include "dictation/AppSettings.h"
#include "dictation/SentenceGaps.h"
#include "dictation/ToneCategory.h"
#include "dictation/Transcript.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace sorvin {

class PromptBuilder {
public:
    struct EnumerationSegment {
        QString text;        // trimmed of spaces and tabs
        int wordCount = 0;   // content words (filler words not counted)
        bool fromAndSplit = false;
        bool operator==(const EnumerationSegment &) const = default;
    };

    struct CueMatch {
        TextRange range;
        QString cue;  // the captured cue word in lower case; empty for list-cue matches
    };

    struct ItemRun {
        int start = 0;
        int length = 0;
        bool operator==(const ItemRun &) const = default;
    };

    // ---- How words sound --------------------------------------------------------------------
    // The phonetic index of the stores answers these; the builder only asks whether a dictionary
    // term and the transcript share a key.

    enum class SoundLanguage { english, swedish };

    struct SoundObservation {
        QString key;      // primary phonetic key of the n-gram's spoken form
        QString surface;  // the n-gram's words in lower case
        int wordCount = 1;
    };

    class SoundKeys {
    public:
        virtual ~SoundKeys() = default;
        // The key set of a term (primary and secondary keys, no empty key).
        virtual std::set<QString> phoneticKeys(const QString &term, SoundLanguage language) const = 0;
        // One- to three-word n-grams of a text with their primary keys.
        virtual std::vector<SoundObservation> observations(const QString &text, SoundLanguage language) const = 0;
    };

    // ---- One dictation ------------------------------------------------------------------------

    ToneCategory tone = ToneCategory::other;
    CleanupLevel level = CleanupLevel::low;
    QStringList dictionaryEntries;
    std::optional<QString> localeIdentifier;
    std::optional<QString> languageHint;
    std::vector<TimedWord> timedWords;
    bool pauseMarkers = false;
    OutputLanguage outputLanguage = OutputLanguage::asSpoken;
    // Without it no dictionary term is recognised by sound (no mis-hearing hints).
    std::shared_ptr<const SoundKeys> soundKeys;

    static constexpr int kChunkWords = 1165;
    static constexpr int kDictionaryBudget = 150;
    static constexpr double kPauseMarkGapSeconds = 0.3;

    // ---- Prompt texts -------------------------------------------------------------------------

    QString languagePhrase() const;
    std::optional<QString> pauseNote() const;
    QStringList budgetedDictionaryEntries() const;
    static QString dictionaryBlock(const QStringList &entries);
    QString systemInstructions(const QString &framing) const;
    QString singlePrompt() const;
    QString translationPrompt() const;
    QStringList matchingDictionaryTerms(const QString &transcript) const;
    std::optional<QString> misHearingHints(const QString &transcript) const;
    static std::set<QString> transcriptPhoneticKeys(const QString &text, SoundLanguage language,
                                                    const SoundKeys &keys);

    static QString toneLine(ToneCategory tone);
    static QString translationToneLine(ToneCategory tone);

    // ---- Chunks, pause marks and spoken lists --------------------------------------------------

    static const QString &pauseMark();
    static const QStringList &leadVerbs();

    static QStringList chunks(const QString &transcript);
    QString annotatePauses(const QString &chunk, int wordOffset) const;
    static QString stripPauseMarks(const QString &reply);
    std::optional<QString> formatSpokenLists(const QString &text) const;
    static QStringList wordsPresent(const QStringList &candidates, const QString &text);
    static QString normalizeWord(const QString &word);
    static std::optional<QString> numberedListFromCues(const QString &text);
    static std::optional<std::vector<std::vector<int>>> timedWordIndexes(
        const std::vector<EnumerationSegment> &segments, const std::vector<TimedWord> &timedWords);
    static bool itemsSeparatedByPauses(const std::vector<EnumerationSegment> &segments, int start, int length,
                                       const std::vector<TimedWord> &timedWords);

    // ---- Text operations shared with the engines and the paragraph breaks -----------------

    static const QStringList &cueWords();
    static const QStringList &closingCues();
    static const QStringList &fillerWords();

    static std::vector<WordRange> spokenListWordRanges(const QString &text);

    static std::optional<std::vector<CueMatch>> cueMatches(const QString &text);
    static std::vector<EnumerationSegment> enumerationSegments(const QString &text);
    static std::optional<ItemRun> shortItemRun(const std::vector<EnumerationSegment> &segments);
    static int runLength(const std::vector<EnumerationSegment> &segments, int start);
    static std::optional<TextRange> enumerationRange(const QString &text);
    static std::vector<TextRange> wordRanges(const QString &text);
    static std::optional<WordRange> wordIndexRange(TextRange range, const std::vector<TextRange> &words);

    // ---- Unicode helpers the passes share ------------------------------------------------

    // Runs of non-whitespace characters (line breaks are whitespace).
    static QStringList words(const QString &text);
    static int wordCount(const QString &text);
    static QString lowercased(const QString &text);
    // Drops Unicode punctuation (general category P) from both ends.
    static QString trimmingPunctuation(const QString &text);
    static QString trimmingSpacesAndTabs(const QString &text);
};

}  // namespace sorvin
