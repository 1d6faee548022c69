#pragma once

// One dictation as the clean-up passes see it, and the text operations they share with the speech
// engines (spoken lists, sentence gaps, paragraph breaks). Offsets are UTF-16 units (QString).

#include "pipeline/AppSettings.h"
#include "pipeline/ToneCategory.h"
#include "pipeline/Transcript.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace sorvin {

// A half-open range of UTF-16 offsets into a text.
struct TextRange {
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype length() const { return end - start; }
    bool operator==(const TextRange &) const = default;
};

class PromptBuilder {
public:
    // ---- Text operations shared with the engines and the paragraph breaks -----------------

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

    static const QStringList &cueWords();
    static const QStringList &closingCues();
    static const QStringList &fillerWords();

    static std::vector<WordRange> spokenListWordRanges(const QString &text);
    static std::vector<TextRange> sentenceGapRanges(const QString &text);
    static QString insertParagraphBreaks(const std::vector<int> &ordinals, const QString &text);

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
    static bool containsLineBreak(const QString &text);
};

}  // namespace sorvin
