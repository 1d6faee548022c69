// test-libs: sorvin_stores sorvin_platform sorvin_platform_linux
#include "platform/linux/language/HunspellSpellChecker.h"
#include "stores/Glossary.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace sorvin::test {
namespace {

// A spoken form is what a recogniser writes when it does not know the term, so a heard phrase can
// match it: dictionary words (a recogniser capitalises names, so "Laura" counts), spelled letters,
// or words the field's own terms use. A fragment such as "cillin" is never written and never fires.
class GlossarySpokenForms : public ::testing::TestWithParam<const char *> {};

QStringList wordsOf(const QString &text)
{
    static const QRegularExpression word(QStringLiteral("\\p{L}+(?:'\\p{L}+)?"));
    QStringList words;
    for (auto it = word.globalMatch(text); it.hasNext();)
        words << it.next().captured();
    return words;
}

TEST_P(GlossarySpokenForms, AreMadeOfWordsARecogniserWrites)
{
    HunspellSpellChecker dictionaries;
    ASSERT_TRUE(dictionaries.hasLanguage(QStringLiteral("en")));
    ASSERT_TRUE(dictionaries.hasLanguage(QStringLiteral("sv")));
    const Glossary glossary = Glossary::load(QString::fromUtf8(GetParam()), {QStringLiteral(SORVIN_SOURCE_DIR)});
    ASSERT_FALSE(glossary.isEmpty());

    QSet<QString> termWords;
    for (const GlossaryTerm &t : glossary.terms())
        for (const QString &w : wordsOf(t.term))
            termWords.insert(w.toLower());
    const auto written = [&](const QString &w) {
        if (w.size() == 1 || termWords.contains(w.toLower()))
            return true;
        const QString capitalised = w.left(1).toUpper() + w.mid(1);
        for (const char *language : {"en", "sv"})
            for (const QString &form : {w, capitalised})
                if (dictionaries.isKnownWord(form, QString::fromLatin1(language)))
                    return true;
        return false;
    };
    for (const GlossaryTerm &t : glossary.terms())
        for (const QString &form : t.spoken)
            for (const QString &w : wordsOf(form))
                EXPECT_TRUE(written(w)) << qPrintable(t.term) << ": \"" << qPrintable(form) << "\" has \""
                                        << qPrintable(w) << '"';
}

INSTANTIATE_TEST_SUITE_P(Fields, GlossarySpokenForms,
                         ::testing::Values("developer", "medical", "legal", "academic", "finance"));

}  // namespace
}  // namespace sorvin::test
