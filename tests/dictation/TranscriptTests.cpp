/*
 * Checks how pauses in dictated speech become paragraph breaks. Timed words go through
 * `ProsodyMarks::detect`, which yields the numbers of the sentences to break after, a count of
 * rejected sites and the median gap. `applyParagraphBreaks` then takes such sentence numbers, with
 * the final and the raw text, and puts blank lines into the final text if its sentences still
 * match. The two steps are tested apart: detection on generated filler words, application on marks
 * filled in by hand. Both run as tables of named cases.
 */
#include "dictation/Transcript.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>

#include <map>

using namespace sorvin;

namespace {

// Words of `text` (split at spaces) with a short gap after each, except those given.
std::vector<TimedWord> timed(const QString &text, const std::map<int, double> &gaps = {})
{
    std::vector<TimedWord> out;
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < parts.size(); ++i) {
        auto gap = gaps.find(i);
        // Word i runs from i * 0.5 to i * 0.5 + 0.4, so the default gap of 0.1 agrees with the
        // times. A gap given by the caller changes only that field and moves no later word: a 2.0
        // s gap after word 7 still leaves word 8 starting at 4.0.
        out.push_back({parts[i], i * 0.5, i * 0.5 + 0.4, gap == gaps.end() ? 0.1 : gap->second});
    }
    return out;
}

// n filler words "w"; the words at `ends` carry `ends`' text instead.
QString wordsWith(int n, const std::map<int, QString> &ends)
{
    QStringList list;
    for (int i = 0; i < n; ++i) {
        // The keys are word indexes from 0, and one at or beyond n has no effect.
        auto e = ends.find(i);
        list << (e == ends.end() ? QStringLiteral("w") : e->second);
    }
    return list.join(QLatin1Char(' '));
}

}  // namespace

TEST(Median, OddEvenAndEmpty)
{
    EXPECT_EQ(median({}), 0);
    EXPECT_EQ(median({3, 1, 2}), 2);
    // With an even count the two middle values are averaged: 1, 2, 3, 4 gives (2 + 3) / 2. The
    // input need not be sorted.
    EXPECT_EQ(median({4, 1, 3, 2}), 2.5);
}

struct DetectCase {
    const char *name;
    QString text;
    std::map<int, double> gaps;
    std::vector<WordRange> protectedRanges;
    // Sentence numbers counted from 1, not word indexes.
    std::vector<int> breaks;
    // Sentence ends with enough words on both sides but too short a pause. Ends that fail on the
    // word counts or lie inside a protected range are not counted here.
    int rejected;
    friend void PrintTo(const DetectCase &c, std::ostream *os) { *os << c.name; }
};

class ProsodyDetect : public ::testing::TestWithParam<DetectCase> {};

TEST_P(ProsodyDetect, MarksBreaksAndRejectedSites)
{
    const auto &c = GetParam();
    const auto marks = ProsodyMarks::detect(timed(c.text, c.gaps), c.protectedRanges);
    EXPECT_EQ(marks.breakAfterSentence, c.breaks);
    EXPECT_EQ(marks.rejectedSites, c.rejected);
}

// A break needs 8 words on each side. In 16 words only an end at index 7 has them (0 to 7 and 8 to
// 15); index 6 has 7 before, index 8 has 7 after. In breakRestartsTheCount the break at 7 starts a
// new count, so word 12 is the fifth (8 to 12) and too early, while word 15 is the eighth and
// breaks as sentence 3. The site lies between words 7 and 8: range {5, 10} spans it, {0, 8} ends
// there.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProsodyDetect,
    ::testing::Values(
        DetectCase{"fifteenWordsNeverBreak", wordsWith(15, {{6, "a."}, {7, "b."}}), {{6, 2.0}, {7, 2.0}}, {}, {}, 0},
        DetectCase{"sixteenWordsBreak", wordsWith(16, {{7, "end."}}), {{7, 1.0}}, {}, {1}, 0},
        DetectCase{"exactlyNinetyHundredthsBreaks", wordsWith(16, {{7, "end."}}), {{7, 0.9}}, {}, {1}, 0},
        DetectCase{"justUnderIsRejected", wordsWith(16, {{7, "end."}}), {{7, 0.89}}, {}, {}, 1},
        DetectCase{"tooFewWordsAfter", wordsWith(16, {{8, "end."}}), {{8, 2.0}}, {}, {}, 0},
        DetectCase{"tooFewWordsBefore", wordsWith(16, {{6, "end."}}), {{6, 2.0}}, {}, {}, 0},
        // An early sentence end that cannot break still counts as sentence 1.
        DetectCase{"shortSentenceStillCounts", wordsWith(18, {{2, "Hi."}, {9, "end."}}), {{2, 2.0}, {9, 1.0}}, {}, {2}, 0},
        DetectCase{"closingDoubleQuote", wordsWith(16, {{7, QStringLiteral("done.\u201D")}}), {{7, 1.0}}, {}, {1}, 0},
        DetectCase{"questionInParenthesis", wordsWith(16, {{7, "why?)"}}), {{7, 1.0}}, {}, {1}, 0},
        DetectCase{"ellipsisIsNoSentenceEnd", wordsWith(16, {{7, QStringLiteral("so\u2026")}}), {{7, 2.0}}, {}, {}, 0},
        DetectCase{"letterIsNoSentenceEnd", wordsWith(16, {{7, "so"}}), {{7, 2.0}}, {}, {}, 0},
        DetectCase{"onlyQuotesIsNoSentenceEnd", wordsWith(16, {{7, "\"\""}}), {{7, 2.0}}, {}, {}, 0},
        DetectCase{"insideSpokenList", wordsWith(16, {{7, "end."}}), {{7, 2.0}}, {{5, 10}}, {}, 0},
        DetectCase{"listEndingAtTheSiteDoesNotProtect", wordsWith(16, {{7, "end."}}), {{7, 2.0}}, {{0, 8}}, {1}, 0},
        DetectCase{"breakRestartsTheCount", wordsWith(24, {{7, "a."}, {12, "b."}, {15, "c."}}),
                   {{7, 1.0}, {12, 1.0}, {15, 1.0}}, {}, {1, 3}, 0},
        DetectCase{"rejectionKeepsCounting", wordsWith(24, {{7, "a."}, {12, "b."}}), {{7, 0.2}, {12, 1.0}}, {}, {2}, 1},
        DetectCase{"lastWordNeverBreaks", wordsWith(16, {{15, "end."}}), {{15, 5.0}}, {}, {}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// This plain test can share the name ProsodyDetect with the parameterised suite because GoogleTest
// registers that one as Cases/ProsodyDetect.
TEST(ProsodyDetect, MedianOverAllButTheLastWord)
{
    EXPECT_EQ(ProsodyMarks::detect(timed("one"), {}).medianGap, 0);
    // The last word's gap (9) plays no part; the other four give (0.2 + 0.4) / 2.
    const auto marks = ProsodyMarks::detect(timed("a b c d e", {{0, 0.1}, {1, 0.2}, {2, 0.4}, {3, 0.8}, {4, 9}}), {});
    // Compared with a tolerance, since 0.2 + 0.4 is not exactly 0.6 in binary floating point.
    EXPECT_DOUBLE_EQ(marks.medianGap, 0.3);
    EXPECT_TRUE(marks.breakAfterSentence.empty());
}

struct ApplyCase {
    const char *name;
    QString finalText;
    QString rawText;
    bool structure;
    ToneCategory tone;
    std::vector<int> breaks;
    QString expected;
    // How many breaks went into the text; 0 goes with text returned unchanged.
    int applied;
    friend void PrintTo(const ApplyCase &c, std::ostream *os) { *os << c.name; }
};

class ParagraphBreaks : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ParagraphBreaks, AppliesOnlyWhereTheyStillFit)
{
    const auto &c = GetParam();
    // Only the sentence numbers are set, so these cases do not depend on what `detect` would find.
    ProsodyMarks marks;
    marks.breakAfterSentence = c.breaks;
    const auto [text, applied] = marks.applyParagraphBreaks(c.finalText, c.rawText, c.structure, c.tone);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(applied, c.applied);
}

// In the email case sentence 2 ends at "Three four.", and the space after it becomes a blank line.
// In oneSentenceLost the raw text has two sentences and the final text one, so number 1 no longer
// points at the same place and nothing is changed. Two sentences have a single gap between them,
// so number 2 in ordinalBeyondGaps has nowhere to go.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParagraphBreaks,
    ::testing::Values(
        ApplyCase{"email", "One two. Three four. Five.", "one two. three four. five", true, ToneCategory::email, {2},
                  "One two. Three four.\n\nFive.", 1},
        ApplyCase{"documentTwoBreaks", "A b. C d. E f.", "a b. c d. e f.", true, ToneCategory::document, {1, 2},
                  "A b.\n\nC d.\n\nE f.", 2},
        ApplyCase{"messagingNever", "One. Two.", "one. two.", true, ToneCategory::messaging, {1}, "One. Two.", 0},
        ApplyCase{"terminalNever", "One. Two.", "one. two.", true, ToneCategory::terminal, {1}, "One. Two.", 0},
        ApplyCase{"settingOff", "One. Two.", "one. two.", false, ToneCategory::email, {1}, "One. Two.", 0},
        ApplyCase{"noMarks", "One. Two.", "one. two.", true, ToneCategory::other, {}, "One. Two.", 0},
        ApplyCase{"oneSentenceLost", "One two, three.", "one two. three.", true, ToneCategory::other, {1},
                  "One two, three.", 0},
        ApplyCase{"existingNewline", "One.\nTwo. Three.", "one. two. three.", true, ToneCategory::other, {1},
                  "One.\nTwo. Three.", 0},
        ApplyCase{"ordinalBeyondGaps", "One. Two.", "one. two.", true, ToneCategory::other, {2}, "One. Two.", 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Transcript, EmptyTranscriptHasNothing)
{
    const Transcript t = Transcript::empty();
    EXPECT_TRUE(t.text.isEmpty());
    EXPECT_TRUE(t.words.empty());
    EXPECT_EQ(t.marks, ProsodyMarks{});
    EXPECT_FALSE(t.languageCode.has_value());
}
