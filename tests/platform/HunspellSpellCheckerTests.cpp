// test-libs: sorvin_platform sorvin_platform_linux
#include "platform/linux/language/HunspellSpellChecker.h"
#include "support/Prerequisite.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace sorvin::test {
namespace {

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

TEST(HunspellSpellChecker, ChecksWordsInTheSystemDictionaries)
{
    if (!QFileInfo::exists(QStringLiteral("/usr/share/hunspell/en_US.dic"))
        || !QFileInfo::exists(QStringLiteral("/usr/share/hunspell/sv_SE.dic")))
        SORVIN_MISSING_PREREQUISITE() << "hunspell-en-us and hunspell-sv are not installed";
    HunspellSpellChecker checker;
    struct Case {
        const char *word;
        const char *language;
        bool known;
    };
    const std::vector<Case> cases = {
        {"there", "en", true},     {"thier", "en", false},   {"there,", "en-US", true}, {"There", "en_GB", true},
        {"it's", "en", true},      {"...", "en", true},      {"och", "sv", true},       {"färg", "sv", true},
        {"thier", "sv", false},    {"there", "xx", false},   {"there", "", false},      {"there", "../hunspell/en", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(checker.isKnownWord(QString::fromUtf8(c.word), QString::fromUtf8(c.language)), c.known)
            << c.word << " in '" << c.language << "'";
    }
    EXPECT_TRUE(checker.hasLanguage(QStringLiteral("en")));
    EXPECT_TRUE(checker.hasLanguage(QStringLiteral("sv")));
    EXPECT_FALSE(checker.hasLanguage(QStringLiteral("xx")));
    EXPECT_EQ(checker.dictionaryFor(QStringLiteral("sv")), QStringLiteral("sv_SE"));
    EXPECT_EQ(checker.dictionaryFor(QStringLiteral("sv-FI")), QStringLiteral("sv_FI"));
    EXPECT_EQ(checker.dictionaryFor(QStringLiteral("en-GB")), QStringLiteral("en_US"));
}

TEST(HunspellSpellChecker, ALanguageTakesAnyInstalledRegion)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("xy_ZZ.aff")), "SET UTF-8\n"));
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("xy_ZZ.dic")), "2\nfoo\nbär\n"));
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("xy_QQ.dic")), "1\nfoo\n"));  // no .aff: not a dictionary
    HunspellSpellChecker checker({dir.path()});
    EXPECT_EQ(checker.dictionaryFor(QStringLiteral("xy")), QStringLiteral("xy_ZZ"));
    EXPECT_EQ(checker.dictionaryFor(QStringLiteral("xy-QQ")), QStringLiteral("xy_ZZ"));
    EXPECT_TRUE(checker.isKnownWord(QStringLiteral("bär"), QStringLiteral("xy")));
    EXPECT_FALSE(checker.isKnownWord(QStringLiteral("bar"), QStringLiteral("xy")));
    EXPECT_FALSE(checker.hasLanguage(QStringLiteral("en")));
}

}  // namespace
}  // namespace sorvin::test
