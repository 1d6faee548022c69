/*
 * Checks how the settings for one dictation are merged from the application in front, the built-in
 * table of tones and the user's per-app rules. The first tests pin the two inputs that are looked
 * up by text: the stored names of the tones and the identifiers in the table. The parameterised
 * suite then feeds makeDictationContext one combination of inputs per row and compares the whole
 * result. The last test takes the other overload, which asks a workspace for the front application
 * itself.
 */
#include "pipeline/DictationContext.h"

#include "support/FakeWorkspace.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace sorvin;

TEST(ToneCategory, RawValuesRoundTripExactly)
{
    // Walks over allCases instead of a written list, so a tone added there is tested for its round
    // trip without a change here.
    for (ToneCategory tone : allCases<ToneCategory>())
        EXPECT_EQ(fromRawValue<ToneCategory>(rawValue(tone)), tone);
    EXPECT_EQ(allCases<ToneCategory>().front(), ToneCategory::email);
    EXPECT_EQ(fromRawValue<ToneCategory>(u"aiAssistant"), ToneCategory::aiAssistant);
    // The lookup is exact: a different capital, an underscore or an empty text gives no value
    // instead of a near match or a default tone.
    EXPECT_FALSE(fromRawValue<ToneCategory>(u"Email").has_value());
    EXPECT_FALSE(fromRawValue<ToneCategory>(u"ai_assistant").has_value());
    EXPECT_FALSE(fromRawValue<ToneCategory>(u"").has_value());
}

TEST(DefaultToneTable, KeepsEveryListedIdAndTheDesktopIdsOfTheSameApps)
{
    const auto &table = defaultToneTable();
    const std::pair<const char *, ToneCategory> expected[] = {
        {"com.apple.mail", ToneCategory::email},          {"com.tinyspeck.slackmacgap", ToneCategory::messaging},
        {"com.todesktop.230313mzl4w4u92", ToneCategory::code}, {"com.openai.chat", ToneCategory::aiAssistant},
        {"net.kovidgoyal.kitty", ToneCategory::terminal}, {"com.google.Docs", ToneCategory::document},
        {"com.slack.Slack", ToneCategory::messaging},     {"org.gnome.Terminal", ToneCategory::terminal},
        {"org.kde.konsole", ToneCategory::terminal},      {"code", ToneCategory::code},
        {"thunderbird", ToneCategory::email},             {"libreoffice-writer", ToneCategory::document},
    };
    for (const auto &[id, tone] : expected) {
        // The presence check is an ASSERT because at() throws for a missing key; stopping here
        // names the identifier that is gone.
        ASSERT_TRUE(table.count(QString::fromLatin1(id))) << id;
        EXPECT_EQ(table.at(QString::fromLatin1(id)), tone) << id;
    }
    // Pins the size at 62, so an entry added to or dropped from the table fails here even when it
    // is not among the twelve listed above.
    EXPECT_EQ(table.size(), 31u + 31u);
}

// One row of inputs in the argument order of makeDictationContext, followed by the whole context
// they must give.
struct ContextCase {
    const char *name;
    std::optional<FrontApplication> front;
    ToneOverrides tones;
    CleanupLevel level;
    CleanupLevelOverrides levels;
    OutputLanguageOverrides languages;
    DictationContext expected;
    // GoogleTest finds this by its name and prints the row's name in a failure instead of the
    // bytes of the struct.
    friend void PrintTo(const ContextCase &c, std::ostream *os) { *os << c.name; }
};

class MakeDictationContext : public ::testing::TestWithParam<ContextCase> {};

TEST_P(MakeDictationContext, MergesRulesTableAndSettings)
{
    const auto &c = GetParam();
    EXPECT_EQ(makeDictationContext(c.front, c.tones, c.level, c.levels, c.languages), c.expected);
}

namespace {
const QString kSlack = QStringLiteral("com.slack.Slack");
const QString kSelf = QStringLiteral("se.quentor.sorvin");
FrontApplication app(const QString &name, const QString &id) { return {name, id}; }
}  // namespace

// An override is keyed by the application's identifier, so the rules for Slack in the last row
// leave Sorvin's own window at the tone other and the general level. The lambda at the end turns
// each row's name into the test's name, so names must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MakeDictationContext,
    ::testing::Values(
        ContextCase{"noFrontApp", std::nullopt, {}, CleanupLevel::medium, {}, {},
                    {"Unknown", "", ToneCategory::other, CleanupLevel::medium, OutputLanguage::asSpoken}},
        ContextCase{"namelessApp", FrontApplication{std::nullopt, std::nullopt}, {}, CleanupLevel::low, {}, {},
                    {"Unknown", "", ToneCategory::other, CleanupLevel::low, OutputLanguage::asSpoken}},
        ContextCase{"tableEntry", app("Slack", kSlack), {}, CleanupLevel::low, {}, {},
                    {"Slack", kSlack, ToneCategory::messaging, CleanupLevel::low, OutputLanguage::asSpoken}},
        ContextCase{"ruleBeatsTable", app("Slack", kSlack), {{kSlack, ToneCategory::other}}, CleanupLevel::low, {}, {},
                    {"Slack", kSlack, ToneCategory::other, CleanupLevel::low, OutputLanguage::asSpoken}},
        ContextCase{"keysAreCaseSensitive", app("Slack", "com.slack.slack"), {}, CleanupLevel::low, {}, {},
                    {"Slack", "com.slack.slack", ToneCategory::other, CleanupLevel::low, OutputLanguage::asSpoken}},
        ContextCase{"levelRuleOnlyChangesLevel", app("Slack", kSlack), {}, CleanupLevel::medium,
                    {{kSlack, CleanupLevel::none}}, {},
                    {"Slack", kSlack, ToneCategory::messaging, CleanupLevel::none, OutputLanguage::asSpoken}},
        ContextCase{"languageRule", app("Slack", kSlack), {}, CleanupLevel::low, {},
                    {{kSlack, OutputLanguage::english}},
                    {"Slack", kSlack, ToneCategory::messaging, CleanupLevel::low, OutputLanguage::english}},
        ContextCase{"ownSettingsWindow", app("Sorvin", kSelf), {{kSlack, ToneCategory::code}}, CleanupLevel::low,
                    {{kSlack, CleanupLevel::none}}, {},
                    {"Sorvin", kSelf, ToneCategory::other, CleanupLevel::low, OutputLanguage::asSpoken}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MakeDictationContext, ReadsTheFrontAppFromTheWorkspace)
{
    test::FakeWorkspace workspace;
    // The workspace has no front application yet, which must give the same fallback name as the
    // nullopt row above.
    EXPECT_EQ(makeDictationContext(workspace, {}, CleanupLevel::low, {}, {}).appName, QStringLiteral("Unknown"));
    workspace.front = RunningApp{42, QStringLiteral("org.kde.konsole"), QStringLiteral("Konsole")};
    const auto context = makeDictationContext(workspace, {}, CleanupLevel::low, {}, {});
    EXPECT_EQ(context, (DictationContext{"Konsole", "org.kde.konsole", ToneCategory::terminal, CleanupLevel::low,
                                         OutputLanguage::asSpoken}));
}
