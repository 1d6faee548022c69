// Spoken enumerations, sentence gaps and paragraph breaks: the text analysis shared by the
// engines, the pause breaks and the list formatting.

#include "cleanup/PromptBuilder.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace sorvin;
using PB = PromptBuilder;

// Checks the text analysis through tables of cases: a case struct holds input and expected result,
// a fixture carries it, and one test body makes the call and compares. Gap ranges count characters
// and list ranges count words, both ending one past the last. Cue matching and segment splitting
// have plain tests instead, and the item run is tested on hand-built segments, apart from the
// splitting. The cases share no state.
struct GapCase {
    // Becomes part of the test's name, so it must be unique in its table and use only ASCII
    // letters, digits and underscores.
    const char *name;
    QString text;
    std::vector<TextRange> gaps;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its
    // raw bytes.
    friend void PrintTo(const GapCase &c, std::ostream *os) { *os << c.name; }
};

class SentenceGaps : public ::testing::TestWithParam<GapCase> {};

TEST_P(SentenceGaps, FindsWhitespaceAfterSentenceEnds)
{
    EXPECT_EQ(sentenceGapRanges(GetParam().text), GetParam().gaps);
}

// In "It cost 3.5 dollars. Then we left." the full stop at 9 has a digit after it and gives
// nothing; the one at 19 gives {20, 21}. Closing quotes and brackets may stand between the
// terminator and the gap, but text must follow it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SentenceGaps,
    ::testing::Values(GapCase{"decimalIsNoGap", "It cost 3.5 dollars. Then we left.", {{20, 21}}},
                      GapCase{"swedish", QStringLiteral("Hej! Vad gör du? Jag mår bra."), {{4, 5}, {16, 17}}},
                      GapCase{"closingQuoteAndBracket", "He said \"stop.\") Then left.", {{16, 17}}},
                      GapCase{"curlyQuote", QStringLiteral("Klart.\u201D Nu."), {{7, 8}}},
                      GapCase{"wholeWhitespaceRun", "One.   Two", {{4, 7}}},
                      GapCase{"trailingSpaceIsNoGap", "Done. ", {}},
                      GapCase{"endsAtTerminator", "Done.", {}},
                      GapCase{"noTerminator", "no sentence end here", {}}),
    [](const auto &info) { return std::string(info.param.name); });

struct BreakCase {
    const char *name;
    // Gap numbers counted from 1, in any order. Repeats count once, and numbers with no gap are
    // ignored.
    std::vector<int> ordinals;
    QString text;
    QString expected;
    friend void PrintTo(const BreakCase &c, std::ostream *os) { *os << c.name; }
};

class InsertParagraphBreaks : public ::testing::TestWithParam<BreakCase> {};

TEST_P(InsertParagraphBreaks, ReplacesChosenGaps)
{
    EXPECT_EQ(insertParagraphBreaks(GetParam().ordinals, GetParam().text), GetParam().expected);
}

// A chosen gap is replaced whole, so two spaces also become one blank line. A gap that already
// holds a line break stays as it is but keeps its number: otherwise ordinal 1 in the last case
// would break before "Three."
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertParagraphBreaks,
    ::testing::Values(BreakCase{"duplicatesAndOrder", {2, 1, 2}, "One. Two.  Three.", "One.\n\nTwo.\n\nThree."},
                      BreakCase{"onlyChosen", {2}, "One. Two. Three.", "One. Two.\n\nThree."},
                      BreakCase{"beyondGaps", {3}, "One. Two. Three.", "One. Two. Three."},
                      BreakCase{"belowOne", {0, 1}, "One. Two.", "One. Two."},
                      BreakCase{"none", {}, "One. Two.", "One. Two."},
                      BreakCase{"existingLineBreak", {1}, "One.\nTwo. Three.", "One.\nTwo. Three."}),
    [](const auto &info) { return std::string(info.param.name); });

struct ListCase {
    const char *name;
    QString text;
    std::vector<WordRange> ranges;
    friend void PrintTo(const ListCase &c, std::ostream *os) { *os << c.name; }
};

class SpokenListRanges : public ::testing::TestWithParam<ListCase> {};

TEST_P(SpokenListRanges, ProtectsEnumerations)
{
    EXPECT_EQ(PB::spokenListWordRanges(GetParam().text), GetParam().ranges);
}

// In "We need milk, eggs, butter and bread" the first comma leaves "We need milk" as one
// three-word piece, too long for an item, so the range starts at word 3, "eggs,".
INSTANTIATE_TEST_SUITE_P(
    Cases, SpokenListRanges,
    ::testing::Values(
        ListCase{"empty", "  ", {}},
        ListCase{"singleCueWord", "Then we left the room and went home.", {}},
        // Cue words span words 0…7; the cue matches run to the end.
        ListCase{"swedishCues", QStringLiteral("Först köper vi mjölk, sedan ägg, till sist bröd"), {{0, 8}, {0, 9}}},
        ListCase{"englishCuesUpperCase", "FIRST boil water, THEN add pasta, FINALLY drain it", {{0, 7}, {0, 9}}},
        ListCase{"shortItems", "We need milk, eggs, butter and bread", {{3, 7}}},
        ListCase{"swedishShortItems", QStringLiteral("Vi behöver mjölk, ägg, smör och bröd idag"), {{3, 8}}},
        ListCase{"twoCueWordsOnly", "First we talked and then we ate dinner together", {{0, 5}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CueMatches, NumberedCuesNeedAnOpeningAndAClosingCue)
{
    // Not three list cues (no punctuation before them), but three numbered cues.
    const auto matches = PB::cueMatches("Plan: first buy milk then eggs finally bread");
    // Stops the test here when there is no result, since the lines below dereference it.
    ASSERT_TRUE(matches.has_value());
    ASSERT_EQ(matches->size(), 3u);
    EXPECT_EQ((*matches)[0].cue, QStringLiteral("first"));
    EXPECT_EQ((*matches)[2].cue, QStringLiteral("finally"));
    EXPECT_FALSE(PB::cueMatches("we went then slept then ate finally").has_value());   // no opening cue
    EXPECT_FALSE(PB::cueMatches("first we went then slept then ate").has_value());     // no closing cue
    EXPECT_TRUE(PB::cueMatches(QStringLiteral("först A, sedan B, slutligen C")).has_value());
}

TEST(EnumerationSegments, SplitsAtCommasColonsAndConjunctions)
{
    // "Um" holds only a filler and yields no segment, while "uh bread" keeps its text but counts
    // one word. The flag marks a segment that follows "och" or "and".
    const auto segments = PB::enumerationSegments(QStringLiteral("Um, we need: milk, eggs och smör and uh bread"));
    const std::vector<PB::EnumerationSegment> expected{
        {"we need", 2, false}, {"milk", 1, false}, {"eggs", 1, false}, {QStringLiteral("smör"), 1, true},
        {"uh bread", 1, true}};
    EXPECT_EQ(segments, expected);
}

struct RunCase {
    const char *name;
    std::vector<int> wordCounts;
    std::vector<bool> andSplit;
    // First segment and number of segments: {1, 4} covers segments 1 to 4 of five.
    std::optional<PB::ItemRun> run;
    friend void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }
};

class ShortItemRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(ShortItemRun, FindsThreeShortItems)
{
    std::vector<PB::EnumerationSegment> segments;
    // Both vectors are indexed by k, so a case needs as many flags as word counts.
    for (size_t k = 0; k < GetParam().wordCounts.size(); ++k)
        segments.push_back({QStringLiteral("s%1").arg(k), GetParam().wordCounts[k], GetParam().andSplit[k]});
    EXPECT_EQ(PB::shortItemRun(segments), GetParam().run);
}

// A four-word item breaks a run, unless a conjunction introduces it: then it closes the run and
// counts as its third item.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortItemRun,
    ::testing::Values(RunCase{"threeShort", {1, 2, 1}, {0, 0, 0}, PB::ItemRun{0, 3}},
                      RunCase{"runExtendsToEnd", {4, 1, 1, 1, 2}, {0, 0, 0, 0, 0}, PB::ItemRun{1, 4}},
                      RunCase{"longAndItemCloses", {1, 1, 4}, {0, 0, 1}, PB::ItemRun{0, 3}},
                      RunCase{"longItemResets", {1, 1, 4, 1}, {0, 0, 0, 0}, std::nullopt},
                      RunCase{"runIncludesTrailingAndItem", {1, 1, 1, 5}, {0, 0, 0, 1}, PB::ItemRun{0, 4}},
                      RunCase{"twoShortOnly", {1, 1}, {0, 1}, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });
