// test-libs: sorvin_cleanup sorvin_stores
#include "cleanup/PhoneticSoundKeys.h"

#include <gtest/gtest.h>

namespace sorvin::test {
namespace {

TEST(PhoneticSoundKeysTest, MeetsATermAndItsMisHearingInTheTranscript)
{
    const PhoneticSoundKeys keys;
    const auto english = PromptBuilder::SoundLanguage::english;
    const auto term = keys.phoneticKeys(QStringLiteral("TypeScript"), english);
    bool met = false;
    for (const auto &o : keys.observations(QStringLiteral("written in type script, mostly"), english))
        met = met || (o.surface == u"type script" && o.wordCount == 2 && term.count(o.key));
    EXPECT_TRUE(met);
    const auto swedish = keys.observations(QStringLiteral("sju"), PromptBuilder::SoundLanguage::swedish);
    ASSERT_EQ(swedish.size(), 1u);
    EXPECT_EQ(swedish[0].key, QStringLiteral("XO"));
}

}  // namespace
}  // namespace sorvin::test
