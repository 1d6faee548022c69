// test-libs: sorvin_platform sorvin_platform_linux sorvin_stores
#include "platform/linux/language/WordNetLexicalTagger.h"
#include "stores/MinerPrompt.h"
#include "support/Prerequisite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace sorvin::test {
namespace {

using Tag = LexicalTagger::Tag;
QString q(const char *s) { return QString::fromUtf8(s); }

TEST(WordNetLexicalTaggerTest, TagsWordsOfTheInstalledDatabase)
{
    if (!QFileInfo::exists(QStringLiteral("/usr/share/wordnet/index.noun")))
        SORVIN_MISSING_PREREQUISITE() << "wordnet-base is not installed";
    const WordNetLexicalTagger tagger;
    ASSERT_TRUE(tagger.isAvailable());
    struct Case {
        const char *phrase;
        std::vector<Tag> tags;
    };
    const std::vector<Case> cases{
        {"servers", {Tag::noun}},
        {"quickly", {Tag::adverb}},
        {"beautiful", {Tag::adjective}},
        {"went", {Tag::verb}},
        {"the of", {}},                              // function words are not in WordNet
        {"Children, mice!", {Tag::noun, Tag::noun}},  // irregular plurals through the exception lists
        {"happier", {Tag::adjective}},
        {"", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tagger.lexicalTags(q(c.phrase)), c.tags) << c.phrase;
    EXPECT_FALSE(MinerText::looksLikeNounPhrase(q("children"), &tagger));
    EXPECT_TRUE(MinerText::looksLikeNounPhrase(q("window beautiful"), &tagger));
}

TEST(WordNetLexicalTaggerTest, PrefersTheClassWithTheMostTaggedSenses)
{
    QTemporaryDir dir;
    auto write = [&](const char *name, const char *text) {
        QFile f(QDir(dir.path()).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    write("index.noun", "  1 licence header line\nfrob n 2 1 @ 2 1 00000001 00000002  \nzing n 1 0 1 0 00000009  \n");
    write("index.verb", "frob v 1 0 1 5 00000003  \n");
    write("index.adj", "zing a 3 0 3 0 00000004 00000005 00000006  \n");
    write("index.adv", "");
    write("verb.exc", "frobbed frob\n");
    const WordNetLexicalTagger tagger(dir.path());
    EXPECT_TRUE(tagger.isAvailable());
    EXPECT_EQ(tagger.lexicalTags(q("frob frobbed frobs")), (std::vector<Tag>{Tag::verb, Tag::verb, Tag::verb}));
    EXPECT_EQ(tagger.lexicalTags(q("zing")), (std::vector<Tag>{Tag::adjective}));  // equal tags: more synsets

    const WordNetLexicalTagger missing(dir.path() + QStringLiteral("/nowhere"));
    EXPECT_FALSE(missing.isAvailable());
    EXPECT_TRUE(missing.lexicalTags(q("frob")).empty());
}

}  // namespace
}  // namespace sorvin::test
