// test-libs: sorvin_stores
#include "stores/PhoneticKeys.h"

#include <gtest/gtest.h>

namespace sorvin::test {
namespace {

QString q(const char *s) { return QString::fromUtf8(s); }

TEST(SpokenFormTest, SaysSymbolsAcronymsAndDigitsTheWayPeopleDo)
{
    const std::vector<std::pair<const char *, const char *>> cases{
        {"A#", "ay sharp"}, {"A++", "ay plus plus"}, {"#tag", "tag"}, {"AI", "ay eye"}, {"API", "ay pee eye"},
        {"GIF", "gif"}, {"SQL", "ess queue el"}, {"NASA", "nasa"}, {"HTML", "aitch tee em el"}, {"iOS", "ios"},
        {"cv", "see vee"}, {"my", "my"}, {"ok", "ok"}, {"GPT-4", "jee pee tee four"}, {"3D", "three dee"},
        {"R&D", "ar and dee"}, {"TCP/IP", "tee see pee slash eye pee"}, {"me@home", "me at home"},
        {"x2.0", "ex two dot zero"}, {"Node.js", "node dot jay ess"}, {"end.", "end"}, {"don't", "dont"},
        {"don\u2019t", "dont"}, {"å", "å"}, {"", ""}, {"C# + F#", "see sharp ef sharp"}, {"12", "one two"},
        {"W", "double you"},
    };
    for (const auto &[term, spoken] : cases)
        EXPECT_EQ(spokenForm(q(term)), q(spoken)) << term;
}

TEST(LettersOnlyTest, KeepsLowerCasedLettersOnly)
{
    EXPECT_EQ(lettersOnly(q("Ay Sharp-2!")), q("aysharp"));
    EXPECT_EQ(lettersOnly(q("Åsa ÖL")), q("åsaöl"));
    EXPECT_EQ(lettersOnly(q("123 ?!")), QString());
}

// Published Double Metaphone codes (four-character form). The encoder has no length limit, so
// the first four characters of its raw codes are compared.
TEST(DoubleMetaphoneTest, MatchesPublishedVectors)
{
    struct Case {
        const char *word, *primary, *secondary;
    };
    const std::vector<Case> cases{
        {"testing", "TSTN", "TSTN"}, {"The", "0", "T"}, {"quick", "KK", "KK"}, {"brown", "PRN", "PRN"},
        {"fox", "FKS", "FKS"}, {"jumped", "JMPT", "AMPT"}, {"over", "AFR", "AFR"}, {"lazy", "LS", "LS"},
        {"dogs", "TKS", "TKS"}, {"MacCafferey", "MKFR", "MKFR"}, {"Stephan", "STFN", "STFN"},
        {"Kuczewski", "KSSK", "KXFS"}, {"Kutchefski", "KXFS", "KXFS"}, {"Smith", "SM0", "XMT"},
        {"Schmidt", "XMT", "SMT"}, {"Jose", "HS", "HS"}, {"Caesar", "SSR", "SSR"},
        {"knight", "NT", "NT"}, {"Xavier", "SF", "SFR"}, {"Gnagy", "NK", "NJ"}, {"Wright", "RT", "RT"},
        {"psychology", "SXLJ", "SKLK"}, {"Arnow", "ARN", "ARNF"}, {"Filipowicz", "FLPT", "FLPF"},
        {"cabrillo", "KPRL", "KPR"}, {"Rogier", "RJ", "RJR"}, {"edge", "AJ", "AJ"}, {"Edgar", "ATKR", "ATKR"},
        {"Michael", "MKL", "MXL"}, {"chianti", "KNT", "KNT"}, {"bacci", "PX", "PX"}, {"accident", "AKST", "AKST"},
        {"Zhao", "J", "J"}, {"island", "ALNT", "ALNT"}, {"sugar", "XKR", "SKR"}, {"Gallegos", "KLKS", "KKS"},
        {"school", "SKL", "SKL"}, {"Thomas", "TMS", "TMS"}, {"Wasserman", "ASRM", "FSRM"}, {"laugh", "LF", "LF"},
        {"Hugh", "H", "H"}, {"breaux", "PR", "PR"}, {"Tagliaro", "TKLR", "TLR"}, {"Ghislane", "JLN", "JLN"},
        {"campbell", "KMPL", "KMPL"}, {"dumb", "TM", "TM"}, {"Resnais", "RSN", "RSNS"},
        {"Jankelowicz", "JNKL", "ANKL"}, {"Yankelovich", "ANKL", "ANKL"},
    };
    for (const auto &c : cases) {
        const PhoneticKeyPair codes = phonetic::doubleMetaphone(q(c.word));
        EXPECT_EQ(codes.primary.left(4), q(c.primary)) << c.word;
        EXPECT_EQ(codes.secondary.left(4), q(c.secondary)) << c.word;
    }
}

TEST(DoubleMetaphoneTest, HasNoLengthLimitAndCollapsesRunsInTheKey)
{
    EXPECT_EQ(phoneticKey(q("international"), PhoneticLanguage::english).primary, q("ANTRNXNL"));
    EXPECT_EQ(phoneticKey(q("cake"), PhoneticLanguage::english), (PhoneticKeyPair{q("K"), q("K")}));
    EXPECT_EQ(phoneticKey(q("kuczewski"), PhoneticLanguage::english).primary, q("KSK"));
    EXPECT_EQ(phoneticKey(QString(), PhoneticLanguage::english), PhoneticKeyPair{});
}

TEST(DoubleMetaphoneTest, FoldsAccentsAndReadsCedillaAndTilde)
{
    EXPECT_EQ(phonetic::doubleMetaphone(q("façade")).primary, q("FST"));
    EXPECT_EQ(phonetic::doubleMetaphone(q("señor")).primary, q("SNR"));
    EXPECT_EQ(phonetic::doubleMetaphone(q("crème brûlée")).primary, phonetic::doubleMetaphone(q("CREME BRULEE")).primary);
    EXPECT_EQ(phonetic::doubleMetaphone(q("straße")).primary, phonetic::doubleMetaphone(q("strasse")).primary);
    EXPECT_EQ(phonetic::doubleMetaphone(q("æther")).primary, q("A0R"));
}

TEST(SwedishKeyTest, FollowsTheSoundRules)
{
    const std::vector<std::pair<const char *, const char *>> cases{
        {"sju", "XO"},     {"hjärta", "JARTA"}, {"station", "STAXON"}, {"skön", "XON"},   {"berg", "BERJ"},
        {"göra", "JORA"},  {"tjugo", "COGO"},   {"kärlek", "CARLEK"},  {"kex", "CEKS"},   {"mamma", "MAMA"},
        {"stjärna", "XARNA"}, {"schack", "XAK"}, {"kjol", "COL"},      {"ring", "RENG"},  {"philip", "FELEP"},
        {"pojke", "POJCE"}, {"", ""},           {"øl", "L"},           {"adjö", "ADJO"},
    };
    for (const auto &[letters, key] : cases) {
        EXPECT_EQ(phoneticKey(q(letters), PhoneticLanguage::swedish), (PhoneticKeyPair{q(key), q(key)})) << letters;
    }
}

TEST(PhoneticKeysTest, KeysATermAsSpokenAndAsWritten)
{
    const auto sharp = phoneticKeys(q("A#"), PhoneticLanguage::english);
    EXPECT_TRUE(sharp.count(phoneticKey(q("aysharp"), PhoneticLanguage::english).primary));
    EXPECT_TRUE(sharp.count(q("A")));
    EXPECT_EQ(phoneticKeys(q("123"), PhoneticLanguage::english),
              (std::set<QString>{phoneticKey(q("onetwothree"), PhoneticLanguage::english).primary,
                                 phoneticKey(q("onetwothree"), PhoneticLanguage::english).secondary}));
    EXPECT_TRUE(phoneticKeys(q("!?"), PhoneticLanguage::english).empty());
    EXPECT_LE(phoneticKeys(q("Schmidt"), PhoneticLanguage::english).size(), 4u);
    // "get" is hard, "git" soft or hard: the phrase and the term meet in the term's alternate.
    const auto heard = phoneticKeys(q("get hub"), PhoneticLanguage::english);
    const auto term = phoneticKeys(q("GitHub"), PhoneticLanguage::english);
    EXPECT_TRUE(heard.count(q("KTP")) && term.count(q("KTP")));
}

TEST(PhoneticLanguageTest, ReadsLocaleIdentifiersAndNames)
{
    EXPECT_EQ(phoneticLanguageFromLocaleIdentifier(q("sv_SE")), PhoneticLanguage::swedish);
    EXPECT_EQ(phoneticLanguageFromLocaleIdentifier(q("en-GB")), PhoneticLanguage::english);
    EXPECT_EQ(phoneticLanguageFromLocaleIdentifier(q("EN_gb")), PhoneticLanguage::english);
    EXPECT_EQ(phoneticLanguageFromLocaleIdentifier(q("nb-NO")), std::nullopt);
    EXPECT_EQ(phoneticLanguageFromLocaleIdentifier(QString()), std::nullopt);
    EXPECT_EQ(phoneticLanguageFromLocaleIdentifier(std::nullopt), std::nullopt);
    EXPECT_EQ(phoneticLanguageFromLanguageName(q("Swedish")), PhoneticLanguage::swedish);
    EXPECT_EQ(phoneticLanguageFromLanguageName(q("deutsch")), std::nullopt);
}

}  // namespace
}  // namespace sorvin::test
