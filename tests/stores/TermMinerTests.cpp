#include "MiningTestSupport.h"

#include "stores/PhoneticKeys.h"
#include "support/LogCapture.h"

namespace sorvin::test {
namespace {

QString q(const char *s) { return QString::fromUtf8(s); }
using Tag = LexicalTagger::Tag;

class WordTagger final : public LexicalTagger {
public:
    std::vector<Tag> lexicalTags(const QString &phrase) const override
    {
        std::vector<Tag> out;
        for (const QString &w : phrase.split(u' ', Qt::SkipEmptyParts)) {
            if (const auto it = tags.find(w); it != tags.end())
                out.push_back(it->second);
        }
        return out;
    }
    std::map<QString, Tag> tags;
};

class TermMinerTest : public MiningStoresTest {
protected:
    void SetUp() override
    {
        openStores();
        m_miner = std::make_unique<TermMiner>(
            *m_index, *m_proposals, *m_dictionary, m_model, [this] { return m_glossary; },
            [this](const QString &word, PhoneticLanguage) { return m_known.contains(word.toLower()); }, &m_tagger);
        m_glossary = Glossary({{q("GitHub"), {q("get hub"), q("git hub")}},
                               {q("kubectl"), {q("cube control")}},
                               {q("TypeScript"), {}},
                               {q("C#"), {q("sea sharp")}}});
        m_known = {q("sea"), q("sharp"), q("hub"), q("get"), q("type"), q("script"), q("code"), q("cat"), q("red"),
                   q("lamp"), q("big"), q("sjö"), q("typescript")};
    }

    // A row heard `count` times (a phrase of the given language).
    std::shared_ptr<PhoneticNGram> heard(const char *phrase, int count = 4,
                                         PhoneticLanguage language = PhoneticLanguage::english)
    {
        const QString surface = q(phrase);
        const QString key = phoneticKey(lettersOnly(spokenForm(surface)), language).primary;
        const int words = int(surface.split(u' ').size());
        for (int i = 0; i < count; ++i) {
            m_clock.advanceSeconds(1);
            m_index->record({{key, surface, words}}, language, ToneCategory::code, m_clock.wallNow());
        }
        return m_index->rows({key}, language).front();
    }

    TermMiner::Outcome run(std::function<bool()> isAborted = [] { return false; })
    {
        Task<TermMiner::Outcome> pass = m_miner->run(std::move(isAborted));
        m_clock.runUntilIdle();
        EXPECT_TRUE(pass.isDone());
        return pass.result();
    }

    WordTagger m_tagger;
    Glossary m_glossary;
    QSet<QString> m_known;
};

TEST_F(TermMinerTest, ModelNotResidentTouchesNothing)
{
    heard("cube control");
    m_model.resident = false;
    EXPECT_EQ(run(), TermMiner::Outcome{});
    EXPECT_TRUE(m_model.prompts.empty());
    EXPECT_TRUE(m_proposals->proposals().empty());
}

TEST_F(TermMinerTest, GlossarySpokenFormIsAddedAndProposedWithoutTheModel)
{
    const auto row = heard("cube control", 5);
    const auto outcome = run();
    EXPECT_EQ(outcome.addedWords, (std::vector<QString>{q("kubectl")}));
    EXPECT_EQ(outcome.proposedPairs, (std::vector<LearnedPair>{{q("cube control"), q("kubectl")}}));
    EXPECT_EQ(outcome.modelCalls, 0);
    EXPECT_EQ(row->resolvedRaw(), q("added"));
    EXPECT_TRUE(m_dictionary->entryTexts().contains(q("kubectl")));
    ASSERT_EQ(m_proposals->proposals().size(), 1u);
    EXPECT_EQ(m_proposals->proposals()[0]->evidenceCount(), 5);
    EXPECT_EQ(m_proposals->proposals()[0]->clusterKey(), row->key());
}

TEST_F(TermMinerTest, TombstonedTrustedTermBecomesOnlyAProposal)
{
    ASSERT_TRUE(m_dictionary->add(q("kubectl"), DictionaryEntry::Source::mined));
    m_dictionary->remove(m_dictionary->entries().front());
    const auto row = heard("cube control");
    const auto outcome = run();
    EXPECT_TRUE(outcome.addedWords.empty());
    EXPECT_EQ(outcome.proposedPairs.size(), 1u);
    EXPECT_EQ(row->resolvedRaw(), q("proposed"));
    EXPECT_FALSE(m_dictionary->entryTexts().contains(q("kubectl")));
}

TEST_F(TermMinerTest, ADictionaryWordThatSoundsAlikeAnswersTheRow)
{
    ASSERT_TRUE(m_dictionary->add(q("Kafka"), DictionaryEntry::Source::manual));
    const auto row = heard("kaf ka");
    ASSERT_TRUE(phoneticKeys(q("Kafka"), PhoneticLanguage::english).count(row->key()));
    const auto outcome = run();
    EXPECT_EQ(outcome.modelCalls, 0);
    EXPECT_EQ(outcome.proposedPairs, (std::vector<LearnedPair>{{q("kaf ka"), q("Kafka")}}));
    EXPECT_EQ(row->resolvedRaw(), q("proposed"));
}

TEST_F(TermMinerTest, LongerPhrasesGoFirstAndSettleTheirParts)
{
    const auto shortRow = heard("sea sharp", 9);
    const auto script = heard("script", 9);
    const auto longRow = heard("sea sharp script", 4);
    m_known.remove(q("script"));  // so the one-word row would be asked about if it were still open
    m_model.script({"C# script"});
    const auto outcome = run();
    EXPECT_EQ(outcome.modelCalls, 1);
    ASSERT_EQ(m_model.prompts.size(), 1u);
    EXPECT_TRUE(m_model.prompts[0].endsWith(q("<<<HEARD\nsea sharp script\nHEARD>>>")));
    EXPECT_EQ(m_model.tokenLimits, (std::vector<int>{24}));
    EXPECT_EQ(longRow->resolvedRaw(), q("proposed"));
    EXPECT_EQ(shortRow->resolvedRaw(), q("proposed"));
    EXPECT_EQ(script->resolvedRaw(), q("proposed"));
}

TEST_F(TermMinerTest, APhraseInsideATakenPhraseOnlyAtWordBoundaries)
{
    const auto longRow = heard("chelsea sharp", 5);
    const auto row = heard("sea sharp", 4);
    m_model.script({nullptr});
    const auto outcome = run();
    EXPECT_EQ(longRow->resolvedRaw(), q("rejected"));
    EXPECT_EQ(row->resolvedRaw(), q("added"));  // its own glossary spoken form, not a part of the other
    EXPECT_EQ(outcome.addedWords, (std::vector<QString>{q("C#")}));
}

TEST_F(TermMinerTest, AnswersAreJudgedByEchoSoundAndSpelling)
{
    LogCapture log;
    struct Case {
        const char *phrase;
        const char *answer;
        const char *resolution;
    };
    const std::vector<Case> cases{
        {"zorbex lamp", "Zorbex Lamp", "rejected"},    // the phrase again
        {"flurgle lamp", "Photoshop", "rejected"},     // sounds nothing alike
        {"blorp kit", "blorpkit", "rejected"},         // glued words nobody knows
        {"blinx", "NONE", "rejected"},
    };
    std::vector<std::shared_ptr<PhoneticNGram>> rows;
    for (const auto &c : cases) {
        rows.push_back(heard(c.phrase));
        m_model.script({c.answer});
    }
    const auto outcome = run();
    EXPECT_EQ(outcome.modelCalls, 3);
    EXPECT_EQ(outcome.rejected, 3);
    const QStringList lines = log.messages(q("mining"));
    EXPECT_EQ(lines.filter(q("mining: rejected answer for a ")).size(), 3);
    EXPECT_TRUE(lines.contains(q("mining: rejected answer for a 2-word cluster (count 4)")));
    EXPECT_TRUE(lines.filter(q("Photoshop")).isEmpty());
    int rejected = 0, open = 0;
    for (const auto &r : rows) {
        rejected += r->resolvedRaw() == q("rejected") ? 1 : 0;
        open += r->isOpen() ? 1 : 0;
    }
    EXPECT_EQ(rejected, 3);
    EXPECT_EQ(open, 1);  // the fourth question waits for a later pass
}

TEST_F(TermMinerTest, GluedWordsPassWhenKnownAndGlossaryAnswersTakeTheGlossarySpelling)
{
    const auto hub = heard("gitt hubb");
    const auto glued = heard("tipe skript");  // heard last, so asked first
    m_known.insert(q("tipeskript"));
    m_model.script({"tipeskript", "GITHUB"});
    const auto outcome = run();
    EXPECT_EQ(outcome.modelCalls, 2);
    EXPECT_EQ(glued->resolvedRaw(), q("proposed"));
    EXPECT_EQ(hub->resolvedRaw(), q("added"));
    EXPECT_EQ(outcome.addedWords, (std::vector<QString>{q("GitHub")}));
}

TEST_F(TermMinerTest, RowsWithoutReasonToAskAreSkippedAndStayOpen)
{
    m_tagger.tags = {{q("big"), Tag::adjective}, {q("cat"), Tag::noun}, {q("red"), Tag::adjective}, {q("lamp"), Tag::noun}};
    const auto single = heard("cat", 8);                                         // an ordinary word
    const auto swedish = heard("sjö ab", 6, PhoneticLanguage::swedish);          // known and short words
    const auto plain = heard("big cat", 5);                                      // adjective, noun
    const auto nounPhrase = heard("lamp red", 4);                                // noun, adjective: asked
    m_model.script({"LampRed"});
    const auto outcome = run();
    EXPECT_EQ(outcome.modelCalls, 1);
    EXPECT_TRUE(m_model.prompts[0].contains(q("<<<HEARD\nlamp red\n")));
    EXPECT_TRUE(single->isOpen());
    EXPECT_TRUE(swedish->isOpen());
    EXPECT_TRUE(plain->isOpen());
    EXPECT_FALSE(nounPhrase->isOpen());
}

TEST_F(TermMinerTest, SwedishRowsAreSettledFromTheDictionaryAfterTheCallsRunOut)
{
    for (const char *p : {"qworp", "zindle", "fropt"}) {
        heard(p);
        m_model.script({"NONE"});
    }
    heard("plimbo");
    ASSERT_TRUE(m_dictionary->add(q("Göteborg"), DictionaryEntry::Source::manual));
    const auto swedish = heard("jöteborj", 4, PhoneticLanguage::swedish);
    const auto outcome = run();
    EXPECT_EQ(outcome.modelCalls, 3);
    EXPECT_EQ(swedish->resolvedRaw(), q("proposed"));
    EXPECT_EQ(outcome.proposedPairs, (std::vector<LearnedPair>{{q("jöteborj"), q("Göteborg")}}));
    EXPECT_EQ(m_proposals->proposals()[0]->language(), q("sv"));
}

TEST_F(TermMinerTest, AbortDuringAnAnswerEndsThePassAndLeavesTheRowOpen)
{
    const auto row = heard("zorbex");
    heard("quibble flux");
    m_model.answers.push_back({q("Zorbecks"), 5});
    bool aborted = false;
    Task<TermMiner::Outcome> pass = m_miner->run([&] { return aborted; });
    m_clock.advanceSeconds(1);
    aborted = true;
    m_clock.advanceSeconds(5);
    ASSERT_TRUE(pass.isDone());
    const auto outcome = pass.result();
    EXPECT_TRUE(outcome.aborted);
    EXPECT_EQ(outcome.modelCalls, 1);
    EXPECT_TRUE(m_model.sawAbort);
    EXPECT_TRUE(outcome.proposedPairs.empty());
    EXPECT_EQ(m_model.prompts.size(), 1u);
    EXPECT_TRUE(m_proposals->proposals().empty());
    int open = 0;
    for (const auto &r : m_index->candidates(1, PhoneticLanguage::english))
        open += r->isOpen() ? 1 : 0;
    EXPECT_EQ(open, 2);
    (void)row;
}

}  // namespace
}  // namespace sorvin::test
