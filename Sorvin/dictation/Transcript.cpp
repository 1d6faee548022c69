/*
 * Picks the sentence ends where the speaker paused long enough for a new paragraph, then puts
 * blank lines there in the final text. detect reads gapAfter, so the word gaps must be measured
 * first. It stores sentence ordinals and not offsets, which lets applyParagraphBreaks carry the
 * breaks over to a reworded text as long as the number of sentence gaps is the same.
 */
#include "dictation/Transcript.h"

#include "dictation/SentenceGaps.h"

#include <algorithm>

namespace sorvin {

namespace {

// Twice kWordsAroundBreak: with 16 words only the end of word index 7 has eight words on both
// sides, and with fewer there is no possible site.
constexpr int kMinimumWords = 16;
constexpr int kWordsAroundBreak = 8;
constexpr double kBreakGapSeconds = 0.9;

// Closing quotes and brackets that may follow a sentence's final punctuation.
bool isTrailingCloser(QChar c)
{
    switch (c.unicode()) {
    case '"': case '\'': case ')': case ']': case '}': case 0x201D: case 0x2019: case 0x00BB:
        return true;
    default:
        return false;
    }
}

// Closers are stripped from both ends before the last character is tested, so a word like done.")
// ends a sentence, while a word made of quotes alone does not.
bool endsSentence(const QString &word)
{
    qsizetype start = 0;
    qsizetype end = word.size();
    while (start < end && isTrailingCloser(word[start]))
        ++start;
    while (end > start && isTrailingCloser(word[end - 1]))
        --end;
    if (start == end)
        return false;
    const QChar last = word[end - 1];
    return last == QLatin1Char('.') || last == QLatin1Char('!') || last == QLatin1Char('?');
}

// A break after word i is blocked only when words i and i + 1 share a range: [3, 6) blocks breaks
// after 3 and 4 but allows one after 5.
bool splitsProtectedRange(int i, const std::vector<WordRange> &ranges)
{
    return std::any_of(ranges.begin(), ranges.end(),
                       [i](const WordRange &r) { return r.contains(i) && r.contains(i + 1); });
}

bool toneTakesParagraphs(ToneCategory tone)
{
    return tone == ToneCategory::email || tone == ToneCategory::document || tone == ToneCategory::other;
}

}  // namespace

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    if (values.size() % 2 == 1)
        return values[mid];
    return (values[mid - 1] + values[mid]) / 2;
}

ProsodyMarks ProsodyMarks::detect(const std::vector<TimedWord> &words, const std::vector<WordRange> &protectedRanges)
{
    ProsodyMarks marks;
    const int n = static_cast<int>(words.size());
    std::vector<double> gaps;
    for (int i = 0; i + 1 < n; ++i)
        gaps.push_back(words[i].gapAfter);
    marks.medianGap = median(std::move(gaps));
    if (n < kMinimumWords)
        return marks;

    int sentence = 0;
    int sinceBreak = 0;
    for (int i = 0; i < n; ++i) {
        ++sinceBreak;
        if (!endsSentence(words[i].text))
            continue;
        // Counted before the site tests, because the ordinals number all sentences and not just
        // those that could take a break.
        ++sentence;
        const bool isSite = i != n - 1 && sinceBreak >= kWordsAroundBreak && n - 1 - i >= kWordsAroundBreak;
        if (!isSite || splitsProtectedRange(i, protectedRanges))
            continue;
        if (words[i].gapAfter >= kBreakGapSeconds) {
            marks.breakAfterSentence.push_back(sentence);
            sinceBreak = 0;
        } else {
            // sinceBreak keeps running after a rejected pause, so the very next sentence end can
            // still be a site.
            ++marks.rejectedSites;
        }
    }
    return marks;
}

std::pair<QString, int> ProsodyMarks::applyParagraphBreaks(const QString &finalText, const QString &rawText,
                                                           bool structureFromPauses, ToneCategory tone) const
{
    if (!structureFromPauses || !toneTakesParagraphs(tone) || breakAfterSentence.empty())
        return {finalText, 0};
    // A clean-up that merged or split sentences makes the ordinals point at the wrong gaps.
    if (sentenceGapRanges(finalText).size() != sentenceGapRanges(rawText).size())
        return {finalText, 0};
    QString broken = insertParagraphBreaks(breakAfterSentence, finalText);
    // insertParagraphBreaks hands back the same text when it refuses, so equality here means that
    // no break was applied.
    if (broken == finalText)
        return {finalText, 0};
    return {std::move(broken), static_cast<int>(breakAfterSentence.size())};
}

}  // namespace sorvin
