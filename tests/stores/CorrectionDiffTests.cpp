#include "stores/CorrectionDiff.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace sorvin::test {
namespace {

using CorrectionDiff::learnedPairs;
using CorrectionDiff::locatePastedSpan;

enum class Speller { none, flagsThier, flagsEverything };

CorrectionDiff::SpellCheck speller(Speller kind)
{
    switch (kind) {
    case Speller::none: return {};
    case Speller::flagsThier: return [](const QString &w) { return w == QLatin1String("thier"); };
    case Speller::flagsEverything: return [](const QString &) { return true; };
    }
    return {};
}

// "w0 w1 ... w<count - 1>", and the same with its first and last words replaced.
QString numbered(int count, int from = 0)
{
    QStringList out;
    for (int i = from; i < count; ++i)
        out << QStringLiteral("w%1").arg(i);
    return out.join(QLatin1Char(' '));
}
QString firstAndLastReplaced(int count) { return QStringLiteral("X1 ") + numbered(count - 1, 1) + QStringLiteral(" Y1"); }

struct DiffCase {
    const char *name;
    QString pasted;
    QString baseline;
    QString current;
    Speller spell;
    std::vector<LearnedPair> expected;
};

LearnedPair pair(const char *heard, const char *text) { return {QString::fromUtf8(heard), QString::fromUtf8(text)}; }

class CorrectionDiffTest : public ::testing::TestWithParam<DiffCase> {};

TEST_P(CorrectionDiffTest, LearnsOnlyShortVocabularyEditsInsideThePaste)
{
    const DiffCase &c = GetParam();
    EXPECT_EQ(learnedPairs(c.pasted, c.baseline, c.current, speller(c.spell)), c.expected);
}

const QString kPaste = QStringLiteral("I pushed to get hub today.");
const QString kBefore = QStringLiteral("Notes: I pushed to get hub today. Bye");

INSTANTIATE_TEST_SUITE_P(
    Edits, CorrectionDiffTest,
    ::testing::Values(
        DiffCase{"Unchanged", kPaste, kBefore, kBefore, Speller::none, {}},
        DiffCase{"EmptyPaste", QString(), kBefore, QStringLiteral("Notes: I pushed to GitHub today. Bye"), Speller::none, {}},
        DiffCase{"InnerCapital", kPaste, kBefore, QStringLiteral("Notes: I pushed to GitHub today. Bye"), Speller::none,
                 {pair("get hub", "GitHub")}},
        DiffCase{"SharedCommaTrimmed", QStringLiteral("get hub, then"), QStringLiteral("get hub, then"),
                 QStringLiteral("GitHub, then"), Speller::none, {pair("get hub", "GitHub")}},
        DiffCase{"PasteGluedToANeighbour", QStringLiteral("get hub"), QStringLiteral("xget hub"),
                 QStringLiteral("xGitHub"), Speller::none, {}},
        DiffCase{"LaterOccurrenceIsCompared", QStringLiteral("get hub"), QStringLiteral("get hub and get hub"),
                 QStringLiteral("get hub and GitHub"), Speller::none, {pair("get hub", "GitHub")}},
        DiffCase{"EarlierOccurrenceIsContext", QStringLiteral("get hub"), QStringLiteral("get hub and get hub"),
                 QStringLiteral("GitHub and get hub"), Speller::none, {}},
        DiffCase{"CaseOnly", QStringLiteral("hello world"), QStringLiteral("hello world"),
                 QStringLiteral("Hello world"), Speller::flagsEverything, {}},
        DiffCase{"PunctuationOnly", QStringLiteral("its fine"), QStringLiteral("its fine"),
                 QStringLiteral("it\u2019s fine"), Speller::flagsEverything, {}},
        DiffCase{"OrdinaryWord", QStringLiteral("over there now"), QStringLiteral("over there now"),
                 QStringLiteral("over their now"), Speller::flagsThier, {}},
        DiffCase{"FlaggedWordWithSpeller", QStringLiteral("over there now"), QStringLiteral("over there now"),
                 QStringLiteral("over thier now"), Speller::flagsThier, {pair("there", "thier")}},
        DiffCase{"FlaggedWordWithoutSpeller", QStringLiteral("over there now"), QStringLiteral("over there now"),
                 QStringLiteral("over thier now"), Speller::none, {}},
        DiffCase{"SingleLetter", QStringLiteral("plan a now"), QStringLiteral("plan a now"),
                 QStringLiteral("plan b now"), Speller::flagsEverything, {}},
        DiffCase{"DeletedWord", QStringLiteral("use the get hub"), QStringLiteral("use the get hub"),
                 QStringLiteral("use get hub"), Speller::flagsEverything, {}},
        DiffCase{"InsertedWord", QStringLiteral("use get hub"), QStringLiteral("use get hub"),
                 QStringLiteral("use C++ get hub"), Speller::flagsEverything, {}},
        DiffCase{"FiveTokens", QStringLiteral("x a b c d e y"), QStringLiteral("x a b c d e y"),
                 QStringLiteral("x V W X Y Z y"), Speller::none, {}},
        DiffCase{"FourTokens", QStringLiteral("x a b c d y"), QStringLiteral("x a b c d y"),
                 QStringLiteral("x Visual Studio Code v2 y"), Speller::none, {pair("a b c d", "Visual Studio Code v2")}},
        DiffCase{"ContextEdit", QStringLiteral("pushed to get hub"), QStringLiteral("we pushed to get hub now"),
                 QStringLiteral("We-2 pushed to get hub NOW"), Speller::flagsEverything, {}},
        DiffCase{"FirstThreeOnly", QStringLiteral("a one b two c three d four e"),
                 QStringLiteral("a one b two c three d four e"), QStringLiteral("a 1 b 2 c 3 d 4 e"), Speller::none,
                 {pair("one", "1"), pair("two", "2"), pair("three", "3")}},
        DiffCase{"DuplicatesOnce", QStringLiteral("see sharp and see sharp"), QStringLiteral("see sharp and see sharp"),
                 QStringLiteral("C# and C#"), Speller::none, {pair("see sharp", "C#")}},
        DiffCase{"WhitespaceCollapsed", QStringLiteral("open get\n hub now"), QStringLiteral("open get\n hub now"),
                 QStringLiteral("open GitHub  CLI now"), Speller::none, {pair("get hub", "GitHub CLI")}},
        DiffCase{"Window400", numbered(400), numbered(400), firstAndLastReplaced(400), Speller::none,
                 {pair("w0", "X1"), pair("w399", "Y1")}},
        DiffCase{"Window401", numbered(401), numbered(401), firstAndLastReplaced(401), Speller::none, {}},
        DiffCase{"GraphemesAndEmoji", QStringLiteral("ship it cafe\u0301 now"), QStringLiteral("ship it cafe\u0301 now"),
                 QStringLiteral("ship it \u2615\ufe0f-bar now"), Speller::none, {pair("cafe\u0301", "\u2615\ufe0f-bar")}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LocatePastedSpanTest, FindsTheLastWholeTokenSequence)
{
    const QString value = QStringLiteral("get hub,  then get\thub!");
    EXPECT_EQ(locatePastedSpan(QStringLiteral("get hub!"), value), (unicode::TextRange{15, 23}));
    EXPECT_EQ(locatePastedSpan(QStringLiteral(" get hub, "), value), (unicode::TextRange{0, 8}));
    EXPECT_FALSE(locatePastedSpan(QStringLiteral("hub"), QStringLiteral("xhub")));
    EXPECT_FALSE(locatePastedSpan(QStringLiteral("  \n"), value));
    EXPECT_FALSE(locatePastedSpan(QStringLiteral("a b c"), QStringLiteral("a b")));
}

TEST(LooksLikeTermTest, AcceptsSymbolsDigitsInnerCapitalsAndFlaggedWords)
{
    const auto flagged = speller(Speller::flagsEverything);
    EXPECT_TRUE(CorrectionDiff::looksLikeTerm(QStringLiteral("e-mail")));
    EXPECT_TRUE(CorrectionDiff::looksLikeTerm(QStringLiteral("mp3")));
    EXPECT_TRUE(CorrectionDiff::looksLikeTerm(QStringLiteral("iPhone")));
    EXPECT_TRUE(CorrectionDiff::looksLikeTerm(QStringLiteral("NASA")));
    EXPECT_TRUE(CorrectionDiff::looksLikeTerm(QStringLiteral("ÅSA")));
    EXPECT_FALSE(CorrectionDiff::looksLikeTerm(QStringLiteral("Stockholm")));
    EXPECT_FALSE(CorrectionDiff::looksLikeTerm(QStringLiteral("I")));
    EXPECT_TRUE(CorrectionDiff::looksLikeTerm(QStringLiteral("Kubectl"), flagged));
    EXPECT_FALSE(CorrectionDiff::looksLikeTerm(QStringLiteral("x"), flagged));
}

}  // namespace
}  // namespace sorvin::test
