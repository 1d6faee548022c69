/*
 * Builds one plan per table row with SpeechPlan::make and compares it field by field with the row,
 * then checks the asset and locale values that plans are made of. The rule needs no store, clock
 * or fake: the same inputs go in as plain arguments and the whole result comes back. Each row
 * becomes a test of its own, named after the row. Two further checks tie backend, problem and
 * label together for all rows.
 */
#include "speech/SpeechPlan.h"

#include <gtest/gtest.h>

using namespace sorvin;
using Route = SpeechPlan::Route;
using Problem = SpeechPlan::Problem;
using Lang = DictationLanguage;

namespace {

// Keeps the order given, which matters: the first English locale in the list is the one a plan
// uses.
std::vector<SpeechLocale> locales(std::initializer_list<const char *> ids)
{
    std::vector<SpeechLocale> out;
    for (const char *id : ids)
        out.emplace_back(QString::fromLatin1(id));
    return out;
}

// Rows fill this struct by position. The five fields after the name are the arguments of
// SpeechPlan::make in the same order, and the rest is the expected plan. A field added in the
// middle shifts the values of every row.
struct PlanCase {
    // Becomes part of the test's name, so it must be unique and hold only characters GoogleTest
    // accepts there, such as letters and digits.
    const char *name;
    // The order does not affect the routes, but the first entry becomes the primary language when
    // the plan has a backend.
    std::vector<Lang> languages;
    bool parakeet;
    bool kbWhisper;
    std::vector<SpeechLocale> installed;
    // Matters when English has no installed locale: en-AU is then asked for as it stands, while
    // sv-SE leads to en-US.
    const char *active;
    // expected
    std::optional<TranscriptionBackend> backend;
    // Empty whenever there is no backend. Two routes appear when both models share the work, one
    // in the other working plans.
    std::vector<Route> routes;
    std::optional<Problem> problem;
    std::optional<SpeechPlan::Degradation> degradation;
    // Can be filled even when the plan works: a degraded plan lists the model that would lift the
    // degradation.
    std::vector<SpeechAsset> missing;
    const char *label;
    std::optional<Lang> primary;
    const char *message;  // problem message, "" when none
    const char *systemEngineLocale;  // BCP-47, "" when none
};

// These constants stand above the table because variables in one source file are initialised from
// top to bottom, and the rows copy them.
const SpeechAsset P = SpeechAsset::parakeet();
const SpeechAsset K = SpeechAsset::kbWhisper();
const auto B = TranscriptionBackend::kbWhisper;
const auto PK = TranscriptionBackend::parakeet;
const auto A = TranscriptionBackend::systemEngine;
// The routes when both models are present and Swedish is selected. They are the same with or
// without English, which is why the label is AUTO even for Swedish alone.
const std::vector<Route> kSwedishAuto{Route::swedishToKBWhisper(), Route::everythingElseToParakeet()};

// Gives the degradation column a typed empty value that is easy to tell from the nullopt of the
// neighbouring columns.
const std::optional<SpeechPlan::Degradation> kNone;
const auto kSwedishOnParakeet = SpeechPlan::Degradation::swedishOnParakeet;
const auto kEnglishOnSystemEngine = SpeechPlan::Degradation::englishOnSystemEngine;

// A row to read as an example: English only, no models, and sv-SE, en-GB and en-US installed with
// en-US active. The plan skips the Swedish locale and takes en-GB, the first English one, although
// en-US is active. It works on the system engine, is marked as degraded and lists Parakeet as
// missing.
const std::vector<PlanCase> kCases = {
    {"NoLanguageWhateverIsPresent", {}, true, true, locales({"en-US"}), "en-US",
     std::nullopt, {}, Problem::noLanguages(), kNone, {}, "—", std::nullopt, "No dictation language selected", ""},
    // The Swedish table, every row.
    {"SwedishBothModels", {Lang::swedish}, true, true, {}, "sv-SE",
     B, kSwedishAuto, std::nullopt, kNone, {}, "AUTO", Lang::swedish, "", ""},
    {"SwedishEnglishBothModels", {Lang::swedish, Lang::english}, true, true, {}, "sv-SE",
     B, kSwedishAuto, std::nullopt, kNone, {}, "AUTO", Lang::swedish, "", ""},
    {"SwedishEnglishOnlyKBWhisper", {Lang::swedish, Lang::english}, false, true, {}, "sv-SE",
     std::nullopt, {}, Problem::swedishModelCannotHearEnglish(), kNone, {P}, "—", std::nullopt,
     "Parakeet is needed to tell Swedish from English", ""},
    {"SwedishOnlyKBWhisper", {Lang::swedish}, false, true, {}, "sv-SE",
     B, {Route::allToSwedish()}, std::nullopt, kNone, {}, "SV", Lang::swedish, "", ""},
    {"SwedishOnlyParakeet", {Lang::swedish}, true, false, {}, "sv-SE",
     PK, {Route::allToParakeet()}, std::nullopt, kSwedishOnParakeet, {K}, "AUTO", Lang::swedish, "", ""},
    {"EnglishSwedishOnlyParakeet", {Lang::english, Lang::swedish}, true, false, {}, "sv-SE",
     PK, {Route::allToParakeet()}, std::nullopt, kSwedishOnParakeet, {K}, "AUTO", Lang::english, "", ""},
    {"SwedishEnglishNeitherModel", {Lang::swedish, Lang::english}, false, false, {}, "sv-SE",
     std::nullopt, {}, Problem::needsDownload({P, K}), kNone, {P, K}, "—", std::nullopt,
     "Speech models aren't downloaded", ""},
    {"SwedishNeitherModel", {Lang::swedish}, false, false, locales({"en-US"}), "sv-SE",
     std::nullopt, {}, Problem::needsDownload({K}), kNone, {K}, "—", std::nullopt, "KB-Whisper small isn't downloaded", ""},
    {"DuplicatesAndOrderDoNotMatter", {Lang::english, Lang::swedish, Lang::english}, true, true, {}, "en-US",
     B, kSwedishAuto, std::nullopt, kNone, {}, "AUTO", Lang::english, "", ""},
    // English only: Parakeet once it is downloaded, else the system engine, marked as degraded.
    {"EnglishFirstInstalledEnglishLocale", {Lang::english}, false, false, locales({"sv-SE", "en-GB", "en-US"}), "en-US",
     A, {Route::allToSystemEngine("EN")}, std::nullopt, kEnglishOnSystemEngine, {P}, "EN", Lang::english, "", "en-GB"},
    {"EnglishWithKBWhisperOnlyStaysOnTheSystemEngine", {Lang::english}, false, true, locales({"en-US"}), "en-US",
     A, {Route::allToSystemEngine("EN")}, std::nullopt, kEnglishOnSystemEngine, {P}, "EN", Lang::english, "", "en-US"},
    {"EnglishWithParakeetGoesToParakeet", {Lang::english}, true, false, locales({"en-US"}), "en-US",
     PK, {Route::allToParakeet()}, std::nullopt, kNone, {}, "EN", Lang::english, "", ""},
    {"EnglishWithParakeetNeedsNoSystemModel", {Lang::english, Lang::english}, true, true, {}, "sv-SE",
     PK, {Route::allToParakeet()}, std::nullopt, kNone, {}, "EN", Lang::english, "", ""},
    {"EnglishNoLocaleSwedishActive", {Lang::english}, false, false, locales({"sv-SE"}), "sv-SE",
     std::nullopt, {}, Problem::needsDownload({SpeechAsset::systemEngine(SpeechLocale("en-US"))}), kNone,
     {SpeechAsset::systemEngine(SpeechLocale("en-US"))}, "—", std::nullopt, "The package with Pocketsphinx's English model is missing", ""},
    {"EnglishNoLocaleAustralianActive", {Lang::english}, false, false, {}, "en-AU",
     std::nullopt, {}, Problem::needsDownload({SpeechAsset::systemEngine(SpeechLocale("en-AU"))}), kNone,
     {SpeechAsset::systemEngine(SpeechLocale("en-AU"))}, "—", std::nullopt, "The package with Pocketsphinx's English model is missing", ""},
    {"EnglishNoLocaleKBWhisperOnly", {Lang::english}, false, true, {}, "",
     std::nullopt, {}, Problem::needsDownload({SpeechAsset::systemEngine(SpeechLocale("en-US"))}), kNone,
     {SpeechAsset::systemEngine(SpeechLocale("en-US"))}, "—", std::nullopt, "The package with Pocketsphinx's English model is missing", ""},
};

// Holds no state of its own; it exists to give the test below its row through GetParam.
class SpeechPlanRule : public ::testing::TestWithParam<PlanCase> {};

}  // namespace

// Every field is checked with EXPECT, not ASSERT, so a wrong row shows all its differences in one
// run.
TEST_P(SpeechPlanRule, BuildsTheExpectedPlan)
{
    const PlanCase &c = GetParam();
    const SpeechPlan plan = SpeechPlan::make(c.languages, c.parakeet, c.kbWhisper, c.installed, SpeechLocale(c.active));
    EXPECT_EQ(plan.backend, c.backend);
    EXPECT_TRUE(plan.routes == c.routes);
    EXPECT_TRUE(plan.problem == c.problem);
    EXPECT_EQ(plan.degradation, c.degradation);
    EXPECT_TRUE(plan.missing == c.missing);
    // The label is read as UTF-8 because the dash for a plan without a backend is not a Latin-1
    // character.
    EXPECT_EQ(plan.pillLanguageCode, QString::fromUtf8(c.label));
    EXPECT_EQ(plan.primaryLanguage, c.primary);
    // A plan without a problem has no message to ask for, so the optional is tested before it is
    // used. The locale below is handled the same way.
    EXPECT_EQ(plan.problem ? plan.problem->message() : QString(), QString::fromUtf8(c.message));
    EXPECT_EQ(plan.systemEngineLocale ? plan.systemEngineLocale->bcp47() : QString(), QString::fromLatin1(c.systemEngineLocale));
    // The invariants every built plan keeps.
    EXPECT_EQ(plan.backend.has_value(), !plan.problem.has_value());
    // The dash and a missing backend must go together in both directions, so the label alone tells
    // whether dictation can run.
    EXPECT_EQ(plan.pillLanguageCode == QStringLiteral("—"), !plan.backend.has_value());
}

// Without the name function GoogleTest would number the rows, and a failure would not say which
// case broke.
INSTANTIATE_TEST_SUITE_P(AllCombinations, SpeechPlanRule, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Ids are built from the normalised locale with an underscore, so en-US and en_US make equal
// assets, while another region makes a different one.
TEST(SpeechAsset, IdsSizesAndEquality)
{
    const auto us = SpeechAsset::systemEngine(SpeechLocale("en-US"));
    EXPECT_EQ(us.id(), "apple-en_US");
    EXPECT_EQ(P.id(), "parakeet");
    EXPECT_EQ(K.id(), "kbWhisper");
    EXPECT_EQ(us, SpeechAsset::systemEngine(SpeechLocale("en_US")));
    EXPECT_FALSE(us == SpeechAsset::systemEngine(SpeechLocale("en-GB")));
    EXPECT_FALSE(P == K);

    EXPECT_EQ(downloadSizeText({P}), QStringLiteral("≈ 2.5 GB"));
    EXPECT_EQ(downloadSizeText({K}), QStringLiteral("≈ 1.0 GB"));
    // The sizes are added before they are formatted: 2.5 and 1.0 give 3.5.
    EXPECT_EQ(downloadSizeText({P, K}), QStringLiteral("≈ 3.5 GB"));
    EXPECT_EQ(downloadSizeText({}), std::nullopt);
    // One asset of unknown size removes the whole text, since a sum over the others would be too
    // low.
    EXPECT_EQ(downloadSizeText({P, us}), std::nullopt);
}

// Parsing also repairs the letter case: zh_hant_tw becomes a lower-case language, a capitalised
// script and an upper-case region. The two getters differ only in the separator.
TEST(SpeechLocale, ParsesBothSeparatorsAndKeepsParts)
{
    const SpeechLocale l("zh_hant_tw");
    EXPECT_EQ(l.bcp47(), "zh-Hant-TW");
    EXPECT_EQ(l.identifier(), "zh_Hant_TW");
    // A region may be three digits instead of two letters.
    EXPECT_EQ(SpeechLocale("es-419").region(), QStringLiteral("419"));
    EXPECT_FALSE(SpeechLocale("").languageCode().has_value());
    // The C locale names no language, so it must not be taken for a language code.
    EXPECT_FALSE(SpeechLocale("C").languageCode().has_value());
    EXPECT_EQ(SpeechLocale("sv").bcp47(), "sv");
}
