// test-libs: sorvin_stores
#include "stores/MinerPrompt.h"
#include "stores/PhoneticKeys.h"

#include <gtest/gtest.h>

namespace sorvin::test {
namespace {

QString q(const char *s) { return QString::fromUtf8(s); }
using Tag = LexicalTagger::Tag;

class TableTagger final : public LexicalTagger {
public:
    explicit TableTagger(std::map<QString, Tag> tags) : m_tags(std::move(tags)) {}
    std::vector<Tag> lexicalTags(const QString &phrase) const override
    {
        std::vector<Tag> out;
        for (const QString &w : phrase.split(u' ', Qt::SkipEmptyParts)) {
            if (const auto it = m_tags.find(w); it != m_tags.end())
                out.push_back(it->second);
        }
        return out;
    }

private:
    std::map<QString, Tag> m_tags;
};

TEST(MinerTextTest, NormalizedPhraseKeepsLettersAndNumbersOfEachWord)
{
    EXPECT_EQ(MinerText::normalizedPhrase(q("Type-Script!")), q("typescript"));
    EXPECT_EQ(MinerText::normalizedPhrase(q("  Get   Hub \n")), q("get hub"));
    EXPECT_EQ(MinerText::normalizedPhrase(q("Sea  Sharp")), q("sea sharp"));
    EXPECT_EQ(MinerText::normalizedPhrase(q("C#")), q("c"));
    EXPECT_EQ(MinerText::normalizedPhrase(q("!? -- ...")), QString());
    EXPECT_EQ(MinerText::normalizedPhrase(q("GPT-4 o")), q("gpt4 o"));
}

TEST(MinerTextTest, CandidatesListGlossaryTermsThenDictionaryWordsOnce)
{
    const MinerText::GlossaryIndex glossary{{q("K"), {{q("kubectl"), {}}, {q("C#"), {}}}}};
    const MinerText::DictionaryIndex dictionary{{q("K"), {q("Sea  Sharp!"), q("Kubectl"), q("Kafka")}}};
    EXPECT_EQ(MinerText::candidateTerms(q("K"), q("sea sharp"), glossary, dictionary),
              (QStringList{"kubectl", "C#", "Kafka"}));
    EXPECT_TRUE(MinerText::candidateTerms(q("X"), q("sea sharp"), glossary, dictionary).isEmpty());
}

TEST(MinerTextTest, NounPhraseTestLooksForANounBeforeAnAdjective)
{
    const TableTagger tagger({{q("cube"), Tag::noun}, {q("cuddle"), Tag::verb}, {q("red"), Tag::adjective},
                              {q("lamp"), Tag::noun}, {q("go"), Tag::verb}});
    const std::vector<std::pair<const char *, bool>> cases{
        {"cube red", true},        {"cube lamp red", true}, {"cube cuddle red", true}, {"cube lamp", false},
        {"go lamp", false},        {"cube", false},         {"red cube", false},       {"red red", false},
    };
    for (const auto &[phrase, expected] : cases)
        EXPECT_EQ(MinerText::looksLikeNounPhrase(q(phrase), &tagger), expected) << phrase;
    EXPECT_FALSE(MinerText::looksLikeNounPhrase(q("cube red"), nullptr));
}

TEST(MinerTextTest, PromptNamesLanguageToneCandidatesAndFencesThePhrase)
{
    const QString withCandidates =
        MinerText::prompt(q("sea sharp"), PhoneticLanguage::english, ToneCategory::code, {q("C#"), q("CSharp")});
    EXPECT_TRUE(withCandidates.startsWith(
        q("Below, between the <<<HEARD and HEARD>>> markers, is a short phrase a speech recognizer produced several "
          "times while someone dictated English into a code editor. It is probably a mis-hearing of a technical term, "
          "product name or personal name. It is most likely one of these terms: C#, CSharp. Reply with the single term")));
    EXPECT_TRUE(withCandidates.endsWith(q("ignore them.\n\n<<<HEARD\nsea sharp\nHEARD>>>")));
    EXPECT_TRUE(withCandidates.contains(q("and nothing else \u2014 no explanation")));

    const QString open = MinerText::prompt(q("sju"), PhoneticLanguage::swedish, ToneCategory::other, {});
    EXPECT_TRUE(open.contains(q("dictated Swedish into an app. It is")));
    const QString middle = q(": recognizers split one written term into similar-sounding everyday words (for example "
                             "\"get hub\" for GitHub, \"sea sharp\" for C#, \"type script\" for TypeScript). Say the "
                             "phrase aloud in your head and reply");
    EXPECT_EQ(middle.toUtf8().size(), 203);
    EXPECT_TRUE(open.contains(middle + q(" with the single term")));

    const std::vector<std::pair<ToneCategory, const char *>> tones{
        {ToneCategory::email, " into an email."}, {ToneCategory::messaging, " into a chat message."},
        {ToneCategory::terminal, " into a terminal."}, {ToneCategory::aiAssistant, " into an AI assistant prompt."},
        {ToneCategory::document, " into a document."}};
    for (const auto &[tone, phrase] : tones)
        EXPECT_TRUE(MinerText::prompt(q("x"), PhoneticLanguage::english, tone, {}).contains(q(phrase))) << phrase;
}

TEST(MinerTextTest, CleanedAnswerKeepsOneTermOrNothing)
{
    const QString fortyEight = QString(47, u'a') + u'b';
    const std::vector<std::pair<QString, std::optional<QString>>> cases{
        {q("GitHub"), q("GitHub")},
        {q("**Kubernetes.**"), q("Kubernetes")},
        {q("  \"TypeScript\"  "), q("TypeScript")},
        {q("\u201CC#\u201D!"), q("C#")},
        {q("<think>hmm"), std::nullopt},
        {q("<think>hmm</think>\n\nGitHub"), q("GitHub")},
        {q("GitHub\nBecause it is a code host."), q("GitHub")},
        {q("\n   \nGitHub"), q("GitHub")},
        {q("\u2028GitHub"), q("GitHub")},
        {q("NONE."), std::nullopt},
        {q("None"), std::nullopt},
        {q("Git\u200DHub"), std::nullopt},
        {q("Git\uE000Hub"), std::nullopt},
        {q("Git\tHub"), std::nullopt},
        {q("HEARD>>>"), std::nullopt},
        {q("The Speech Recognizer said"), std::nullopt},
        {fortyEight, fortyEight},
        {fortyEight + u'c', std::nullopt},
        {q("one two three four"), q("one two three four")},
        {q("This is what they meant"), std::nullopt},
        {q("  ..."), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto &[answer, expected] : cases)
        EXPECT_EQ(MinerText::cleanedAnswer(answer), expected) << answer.toStdString();
}

TEST(MinerTextTest, ControlCharactersIncludeFormatPrivateAndUnassigned)
{
    EXPECT_FALSE(MinerText::hasControlCharacters(q("GitHub åäö C# 😀")));
    for (const char *bad : {"a\u0007", "a\u200B", "a\uF8FF", "a\u0378"})
        EXPECT_TRUE(MinerText::hasControlCharacters(q(bad))) << bad;
    EXPECT_TRUE(MinerText::hasControlCharacters(QString(QChar(0xD800))));
}

TEST(MinerTextTest, AnswerKeysAddTheSpokenFormsOfTheGlossaryTerm)
{
    const std::vector<GlossaryTerm> terms{{q("GitHub"), {q("get hub"), q("git hub")}}};
    const auto keys = MinerText::answerKeys(q("github"), PhoneticLanguage::english, terms);
    for (const QString &k : phoneticKeys(q("get hub"), PhoneticLanguage::english))
        EXPECT_TRUE(keys.count(k)) << k.toStdString();
    EXPECT_EQ(MinerText::answerKeys(q("gitlab"), PhoneticLanguage::english, terms),
              phoneticKeys(q("gitlab"), PhoneticLanguage::english));
}

}  // namespace
}  // namespace sorvin::test
