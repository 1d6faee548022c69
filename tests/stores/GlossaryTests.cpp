// test-libs: sorvin_stores
#include "dictation/VocabularyDomain.h"
#include "stores/Glossary.h"
#include "stores/MinerPrompt.h"
#include "stores/NGramIndex.h"
#include "stores/PhoneticKeys.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace sorvin::test {
namespace {

QString q(const char *s) { return QString::fromUtf8(s); }

class GlossaryFileTest : public ::testing::Test {
protected:
    void write(const QString &relative, const QByteArray &json)
    {
        const QString path = m_dir.path() + u'/' + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json);
    }
    Glossary load(const char *name) { return Glossary::load(q(name), {m_dir.path()}); }

    QTemporaryDir m_dir;
};

TEST_F(GlossaryFileTest, ReadsTermsInFileOrderRootBeforeSubfolder)
{
    write(q("developer.json"), R"({"terms": [{"term": "kubectl", "spoken": ["cube control"]}, {"term": "GitHub"},
                                   {"term": "Github", "spoken": null, "note": "ignored"}]})");
    write(q("Glossaries/developer.json"), R"({"terms": [{"term": "other"}]})");
    write(q("Glossaries/legal.json"), R"({"terms": [{"term": "voir dire"}]})");
    const Glossary g = load("developer");
    ASSERT_EQ(g.terms().size(), 3u);
    EXPECT_EQ(g.terms()[0], (GlossaryTerm{q("kubectl"), {q("cube control")}}));
    EXPECT_TRUE(g.terms()[1].spoken.isEmpty());
    EXPECT_EQ(g.lowercasedTerms(), (QSet<QString>{q("kubectl"), q("github")}));
    EXPECT_EQ(load("legal").terms().size(), 1u);
}

TEST_F(GlossaryFileTest, AnyMalformedDocumentGivesTheEmptyGlossary)
{
    const std::vector<QByteArray> bad{
        "not json", "[]", R"({"words": []})", R"({"terms": [{"term": "a"}, {"spoken": ["b"]}]})",
        R"({"terms": [{"term": 3}]})", R"({"terms": [{"term": "a", "spoken": "b"}]})",
        R"({"terms": [{"term": "a", "spoken": [1]}]})",
    };
    for (const auto &json : bad) {
        write(q("medical.json"), json);
        EXPECT_TRUE(load("medical").isEmpty()) << json.constData();
    }
    EXPECT_TRUE(load("finance").isEmpty());        // no file
    EXPECT_TRUE(load("../medical").isEmpty());     // never a path
    EXPECT_TRUE(load("").isEmpty());
}

TEST(GlossaryTest, MatchingTermGivesTheGlossarysOwnSpelling)
{
    const Glossary g({{q("GitHub"), {q("get hub")}}, {q("Github"), {}}, {q("kubectl"), {q("cube control")}}});
    EXPECT_EQ(g.matchingTerm(q(" kubectl\n")), q("kubectl"));
    EXPECT_EQ(g.matchingTerm(q("Kubectl")), q("kubectl"));
    EXPECT_EQ(g.matchingTerm(q("github")), q("GitHub"));
    EXPECT_EQ(g.matchingTerm(q("GITHUB ")), q("GitHub"));
    EXPECT_EQ(g.matchingTerm(q("cube control")), std::nullopt);
    EXPECT_EQ(Glossary::empty().matchingTerm(q("GitHub")), std::nullopt);
}

TEST(GlossaryTest, PhoneticIndexFilesEachTermUnderItsKeysOnce)
{
    const GlossaryTerm kubectl{q("kubectl"), {}};
    const GlossaryTerm hub{q("GitHub"), {q("get hub"), q("git hub")}};
    const Glossary g({kubectl, hub});
    const auto index = g.phoneticIndex(PhoneticLanguage::english);
    for (const QString &key : phoneticKeys(q("kubectl"), PhoneticLanguage::english))
        EXPECT_EQ(index.at(key), (std::vector<GlossaryTerm>{kubectl}));
    for (const QString &key : phoneticKeys(q("get hub"), PhoneticLanguage::english))
        EXPECT_EQ(index.at(key), (std::vector<GlossaryTerm>{hub}));
    EXPECT_EQ(kubectl.phoneticKeys(PhoneticLanguage::english), phoneticKeys(q("kubectl"), PhoneticLanguage::english));
}

TEST(GlossaryCacheTest, LoadsEachNameOnceEvenWhenTheLoadFailed)
{
    int loads = 0;
    GlossaryCache cache([&](const QString &name) {
        ++loads;
        return name == u"developer" ? Glossary({{q("kubectl"), {}}}) : Glossary::empty();
    });
    EXPECT_EQ(cache.named(q("finance")).terms().size(), 0u);
    EXPECT_EQ(cache.named(q("finance")).terms().size(), 0u);
    EXPECT_EQ(cache.named(q("developer")).terms().size(), 1u);
    EXPECT_EQ(cache.named(q("developer")).terms().size(), 1u);
    EXPECT_EQ(loads, 2);
}

// The shipped glossaries: present, well formed, and every spoken form is a phrase the n-gram
// index can observe (so that mining can ever match it).
TEST(ShippedGlossaryTest, EveryDomainHasRealObservableTerms)
{
    for (const VocabularyDomain domain : allCases<VocabularyDomain>()) {
        if (domain == VocabularyDomain::general)
            continue;
        const QString name = rawValue(domain);
        const Glossary g = Glossary::load(name, {QStringLiteral(SORVIN_SOURCE_DIR)});
        EXPECT_GE(g.terms().size(), 200u) << name.toStdString();
        QSet<QString> seen;
        for (const GlossaryTerm &t : g.terms()) {
            EXPECT_FALSE(t.term.trimmed().isEmpty());
            EXPECT_EQ(t.term, t.term.trimmed());
            EXPECT_FALSE(seen.contains(t.term.toLower())) << name.toStdString() << ": " << t.term.toStdString();
            seen.insert(t.term.toLower());
            for (const QString &form : t.spoken) {
                const int words = int(form.split(u' ').size());
                EXPECT_TRUE(words >= 1 && words <= 3 && form == form.toLower()) << form.toStdString();
                bool observed = false;
                for (const PhoneticLanguage language : {PhoneticLanguage::english, PhoneticLanguage::swedish}) {
                    for (const auto &o : NGramIndex::observations(form, language))
                        observed = observed || (o.surface == form && o.wordCount == words);
                }
                EXPECT_TRUE(observed) << name.toStdString() << ": " << form.toStdString();
                EXPECT_NE(MinerText::normalizedPhrase(form), MinerText::normalizedPhrase(t.term)) << form.toStdString();
            }
        }
    }
}

}  // namespace
}  // namespace sorvin::test
