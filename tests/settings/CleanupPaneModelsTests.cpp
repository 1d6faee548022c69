/*
 * Checks the logic behind the cleanup pane without making a widget. The level and back-end models
 * are pure functions from an Inputs value to texts and flags, so most tests are tables of inputs
 * and expected results. The rules model and the draft also write to AppSettings, and those tests
 * use an in-memory store whose write count shows how much was saved. A draft moves from an app or
 * a typed id, through tone and level, to addOverride, which writes the rule and leaves the draft
 * ready for the next. The last test covers the list of running apps to choose from.
 */
#include "settings/AppRuleDraft.h"
#include "settings/AppRulesModel.h"
#include "settings/CleanupBackendModel.h"
#include "settings/CleanupLevelModel.h"

#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace sorvin;
using Level = CleanupLevel;
using Backend = CleanupBackend;
using Kind = LocalModelStatus::Kind;

namespace {

// Starts right after the number, because the caption is put together from a lead, the seconds and
// this ending.
const QString kPastBudget = QStringLiteral(" s, the raw transcript — already punctuated by the speech recognizer — is "
                                           "inserted instead and marked “Raw” in History.");

// The store must be declared before the settings that refer to it, since members are made in this
// order. The fixed locale keeps defaults from depending on the machine running the tests.
struct Settings {
    MemoryUserDefaults defaults;
    AppSettings settings{defaults, SystemLocale{{QStringLiteral("en-US")}, QStringLiteral("en-US")}};
};

}  // namespace

TEST(CleanupLevelModel, CaptionBudgetAndNoticeFollowTheBackEndAndTheLevels)
{
    using Inputs = CleanupLevelModel::Inputs;
    struct Case {
        const char *name;
        Inputs in;
        QString lead;
        bool enabled;
    };
    // The lead names the model that would really run. A chosen local model that is missing gives
    // way to a system model that is there, but a chosen system model that is missing does not give
    // way to the local one, even when that is on disk.
    const QString local = QStringLiteral("With Qwen3 4B, cleanup usually finishes well within the budget.");
    const QString system = QStringLiteral("The system model is slower, so a pass may need most of this budget.");
    const QString nothing = QStringLiteral("Cleanup starts once the Qwen3 4B model is chosen and downloaded on the Model tab.");
    const std::vector<Case> cases = {
        {"local model chosen and on disk", {Level::low, 6.0, true, Backend::localModel, true, false, {}}, local, true},
        {"local model chosen, not on disk", {Level::medium, 6.0, true, Backend::localModel, false, false, {}}, nothing, true},
        {"system model chosen, none here", {Level::low, 6.0, true, Backend::systemModel, true, false, {}}, nothing, true},
        {"system model chosen and there", {Level::low, 6.0, true, Backend::systemModel, true, true, {}}, system, true},
        {"local chosen not on disk, system there", {Level::low, 6.0, true, Backend::localModel, false, true, {}}, system, true},
        {"no clean-up anywhere", {Level::none, 6.0, false, Backend::localModel, true, false, {}}, local, false},
    };
    // The budget control follows only whether any level is active. It stays enabled with no usable
    // model, and it is disabled in the last case although the model is ready.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CleanupLevelModel m = CleanupLevelModel::make(c.in);
        EXPECT_EQ(m.selectedLevel, c.in.level);
        // No case sets speechEngine, yet the ending mentions punctuation, so the field's default
        // is an engine that punctuates. An empty engine has a shorter ending, covered in the next
        // test.
        EXPECT_EQ(m.budgetCaption, c.lead + QStringLiteral(" If it takes longer than 6.0") + kPastBudget);
        EXPECT_EQ(m.budgetEnabled, c.enabled);
        EXPECT_EQ(m.budgetValue, QStringLiteral("6.0 s"));
    }

    // A budget that is not whole shows that the same figure reaches both the value label and the
    // caption. The notice is given as input from the start but shown only once the system model is
    // the chosen one.
    Inputs in{Level::low, 7.5, true, Backend::localModel, true, false, QStringLiteral("No system model here.")};
    const CleanupLevelModel m = CleanupLevelModel::make(in);
    EXPECT_EQ(m.budgetValue, QStringLiteral("7.5 s"));
    EXPECT_TRUE(m.budgetCaption.contains(QStringLiteral("longer than 7.5 s,")));
    EXPECT_EQ(m.systemModelNotice, std::nullopt) << "the local model is the one chosen";
    in.backend = Backend::systemModel;
    EXPECT_EQ(CleanupLevelModel::make(in).systemModelNotice, QStringLiteral("No system model here."));
}

TEST(CleanupLevelModel, TheCaptionSaysWhatTheEngineInUseWritesWhenTheBudgetRunsOut)
{
    // The user reads this text to know what will be pasted when time runs out, so it has to match
    // the engine. With no engine it makes no promise about punctuation.
    struct Case {
        std::optional<TranscriptionBackend> engine;
        QString pastBudget;
    };
    const QString marked = QStringLiteral(" is inserted instead and marked “Raw” in History.");
    const std::vector<Case> cases = {
        {TranscriptionBackend::systemEngine, QStringLiteral("the raw transcript — as Pocketsphinx wrote it, without punctuation —") + marked},
        {TranscriptionBackend::parakeet, QStringLiteral("the raw transcript — already punctuated by the speech recognizer —") + marked},
        {TranscriptionBackend::kbWhisper, QStringLiteral("the raw transcript — already punctuated by the speech recognizer —") + marked},
        {std::nullopt, QStringLiteral("the raw transcript") + marked},
    };
    for (const Case &c : cases) {
        CleanupLevelModel::Inputs in{Level::low, 6.0, true, Backend::localModel, true, false, {}};
        in.speechEngine = c.engine;
        // Only the ending is compared, since the lead depends on the clean-up model and not on the
        // speech engine.
        EXPECT_TRUE(CleanupLevelModel::make(in).budgetCaption.endsWith(QStringLiteral(" If it takes longer than 6.0 s, ") + c.pastBudget))
            << CleanupLevelModel::make(in).budgetCaption.toStdString();
    }
}

TEST(CleanupLevelModel, TheBudgetDependsOnEveryLevelInUse)
{
    Settings s;
    struct Case {
        Level global;
        CleanupLevelOverrides rules;
        bool active;
    };
    // One app with a level is enough to make the budget matter, even with a global level of none.
    // A rule of none does not count, and it does not switch off a global level that is active
    // either.
    const std::vector<Case> cases = {
        {Level::none, {}, false},
        {Level::none, {{"org.a", Level::none}}, false},
        {Level::none, {{"org.a", Level::none}, {"org.b", Level::low}}, true},
        {Level::low, {}, true},
        {Level::medium, {{"org.a", Level::none}}, true},
    };
    for (const Case &c : cases) {
        // Both settings are overwritten on each turn, so the shared object carries nothing from
        // case to case.
        s.settings.cleanupLevel = c.global;
        s.settings.cleanupLevelOverrides = c.rules;
        CleanupLevelModel::Inputs in;
        in.anyCleanupActive = s.settings.isAnyCleanupActive();
        EXPECT_EQ(CleanupLevelModel::make(in).budgetEnabled, c.active) << c.rules.size();
    }
}

TEST(CleanupBudgetScale, StepsOfHalfASecondFromThreeToTen)
{
    // The index is the distance from 3 in halves, rounded: 6.2 gives 6.4 and so 6, while 6.3 gives
    // 6.6 and so 7. Values outside the range go to the nearest end, and a value that is not a
    // number goes to the first step.
    const std::vector<std::pair<double, int>> cases = {{3.0, 0}, {3.5, 1}, {6.0, 6}, {6.2, 6}, {6.3, 7}, {10.0, 14},
                                                       {2.0, 0}, {12.0, 14}, {NAN, 0}};
    for (const auto &[seconds, index] : cases)
        EXPECT_EQ(CleanupBudgetScale::index(seconds), index) << seconds;
    EXPECT_DOUBLE_EQ(CleanupBudgetScale::seconds(0), 3.0);
    EXPECT_DOUBLE_EQ(CleanupBudgetScale::seconds(7), 6.5);
    EXPECT_DOUBLE_EQ(CleanupBudgetScale::seconds(14), 10.0);
    // Indexes are limited as well, so 99 gives the last step's 10 seconds.
    EXPECT_DOUBLE_EQ(CleanupBudgetScale::seconds(99), 10.0);
}

TEST(CleanupLevelModel, ThreeLevelsInOrderWithTheirQuotedExamples)
{
    // The order is part of the contract, since callers can pick an option by its position.
    const auto &options = cleanupLevelOptions();
    EXPECT_EQ(options[0].level, Level::none);
    EXPECT_EQ(options[1].level, Level::low);
    EXPECT_EQ(options[2].level, Level::medium);
    EXPECT_EQ(options[1].example, QStringLiteral("“We should, we should send the the report on Friday.”"));
    EXPECT_EQ(options[2].title, QStringLiteral("Medium"));
}

TEST(CleanupBackendModel, StatusPrecedenceAndTheLastError)
{
    using Inputs = CleanupBackendModel::Inputs;
    struct Case {
        const char *name;
        Inputs in;
        Kind kind;
        QString title;
    };
    const QString failure = QStringLiteral("Could not download the Qwen3 4B model: The host was not found.");
    // A running download comes first, then complete files, then not downloaded. Progress of 0.0
    // still means running, because what counts is that the optional holds a value. An old error
    // changes neither kind nor title, and the chosen back end does not matter to the status.
    const std::vector<Case> cases = {
        {"nothing on disk", {Backend::localModel, false, std::nullopt, std::nullopt, false}, Kind::notDownloaded,
         QStringLiteral("Model not downloaded")},
        {"on disk", {Backend::localModel, true, std::nullopt, std::nullopt, false}, Kind::installed,
         QStringLiteral("Model installed")},
        {"download running over files on disk", {Backend::localModel, true, 0.4, std::nullopt, false}, Kind::downloading,
         QStringLiteral("Downloading model…")},
        {"download just started", {Backend::systemModel, false, 0.0, failure, false}, Kind::downloading,
         QStringLiteral("Downloading model…")},
        {"failed download", {Backend::localModel, false, std::nullopt, failure, false}, Kind::notDownloaded,
         QStringLiteral("Model not downloaded")},
        {"failed, but complete files after all", {Backend::localModel, true, std::nullopt, failure, false}, Kind::installed,
         QStringLiteral("Model installed")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LocalModelStatus s = CleanupBackendModel::status(c.in);
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_EQ(s.title, c.title);
        EXPECT_EQ(s.error, c.in.lastError) << "the error shows whatever the status";
        // Downloading offers neither button. Installed and not downloaded each offer exactly one.
        EXPECT_EQ(s.offersDownload(), c.kind == Kind::notDownloaded);
        EXPECT_EQ(s.offersRemoval(), c.kind == Kind::installed);
        if (c.kind == Kind::downloading) {
            // Progress is read only for this kind, as the inputs of the other cases hold none.
            EXPECT_DOUBLE_EQ(s.progress, *c.in.downloadProgress);
        }
    }
    // A model that does not load is one state, damaged, that says why and offers the download.
    CleanupBackendModel::Inputs damaged{Backend::localModel, true, std::nullopt,
                                        QStringLiteral("Could not load the Qwen3 4B model: model.safetensors: cut"), false};
    // The files are all present here, so damage has to be looked at before installed. Offering the
    // download and not the removal gives the user one way forward.
    damaged.damage = QStringLiteral("model.safetensors: cut.");
    const LocalModelStatus d = CleanupBackendModel::status(damaged);
    EXPECT_EQ(d.kind, Kind::damaged);
    EXPECT_EQ(d.title, QStringLiteral("Model damaged"));
    EXPECT_TRUE(d.subtitle.contains(QStringLiteral("model.safetensors: cut.")));
    EXPECT_FALSE(d.error) << "the reason is the subtitle, not a second text";
    EXPECT_TRUE(d.offersDownload());
    EXPECT_FALSE(d.offersRemoval());
    // A new download outranks damage too, so the card shows progress during the repair.
    damaged.downloadProgress = 0.1;
    EXPECT_EQ(CleanupBackendModel::status(damaged).kind, Kind::downloading);
    EXPECT_EQ(CleanupBackendModel::status({Backend::localModel, false, std::nullopt, std::nullopt, false}).subtitle,
              QStringLiteral("≈ 2.3 GB one-time download from Hugging Face. Until it is installed, dictations paste "
                             "without cleanup."));
    // The sixth input names the download host. Left out, the text says Hugging Face; given, it
    // shows the name as it is.
    EXPECT_EQ(CleanupBackendModel::status({Backend::localModel, false, std::nullopt, std::nullopt, false, "hub.example.org"}).subtitle,
              QStringLiteral("≈ 2.3 GB one-time download from hub.example.org. Until it is installed, dictations paste "
                             "without cleanup."));
    EXPECT_EQ(CleanupBackendModel::status({Backend::localModel, true, std::nullopt, std::nullopt, false}).subtitle,
              QStringLiteral("Qwen3 4B QAT (4-bit), stored on this computer. Cleanup runs entirely on-device."));
    CleanupBackendModel::Inputs installed{Backend::localModel, true, std::nullopt, std::nullopt, false};
    // Memory use is added to the installed text only when it is known, as the check just above
    // shows without it.
    installed.memoryUse = 2'262'000'000;
    EXPECT_EQ(CleanupBackendModel::status(installed).subtitle,
              QStringLiteral("Qwen3 4B QAT (4-bit), stored on this computer. Cleanup runs entirely on-device. Uses 2.3 "
                             "GB of memory while loaded."));
}

TEST(CleanupBackendModel, MemoryUseIsNamedInDecimalUnits)
{
    // Units step by 1000 here: 2,262,000,000 is 2.3 GB, where steps of 1024 would give 2.1.
    // 999,600,000 would round to 1000 MB, so it moves up to 1.0 GB. Anything tiny shows as 1 MB
    // rather than 0.
    const std::pair<std::int64_t, const char *> cases[] = {
        {2'262'000'000, "Uses 2.3 GB of memory while loaded."},
        {999'600'000, "Uses 1.0 GB of memory while loaded."},
        {640'400'000, "Uses 640 MB of memory while loaded."},
        {3'000, "Uses 1 MB of memory while loaded."},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(CleanupBackendModel::memoryUseText(bytes), QString::fromUtf8(text)) << bytes;
}

TEST(CleanupBackendModel, TheSystemModelIsShownButCannotBeChosenWhereThereIsNone)
{
    // The last input says that there is no system model. The entry is still listed first, so
    // positions stay the same on every system.
    const CleanupBackendModel none = CleanupBackendModel::make({Backend::localModel, false, std::nullopt, std::nullopt, false});
    EXPECT_EQ(none.options[0].backend, Backend::systemModel);
    EXPECT_FALSE(none.options[0].isAvailable);
    EXPECT_FALSE(none.options[0].isSelected);
    EXPECT_EQ(none.options[0].subtitle, QStringLiteral("Not available: Linux has no system language model."));
    EXPECT_TRUE(none.options[1].isAvailable) << "chosen whether or not it is downloaded";
    EXPECT_TRUE(none.options[1].isSelected);

    // Selected and available are separate flags. A stored choice that cannot run is shown as it is
    // rather than quietly replaced by the other option.
    const CleanupBackendModel stored = CleanupBackendModel::make({Backend::systemModel, true, std::nullopt, std::nullopt, false});
    EXPECT_TRUE(stored.options[0].isSelected) << "a stored choice shows as it is";
    EXPECT_FALSE(stored.options[1].isSelected);
}

TEST(AppRulesModel, RowsComeFromTheThreeMapsInCodeUnitOrder)
{
    AppRulesModel::Inputs in;
    // The three maps name four different ids in all. com.b is in two of them and must come out as
    // a single row.
    in.tones = {{"com.b", ToneCategory::email}};
    in.levels = {{"Com.a", Level::medium}, {"com.b", Level::none}, {"org.gnome.Terminal", Level::low}};
    in.outputLanguages = {{"com.a", OutputLanguage::english}};
    in.dictationLanguages = {DictationLanguage::english, DictationLanguage::swedish};
    // An id without a known name gives an empty optional, and the row carries that on instead of
    // inventing a name.
    const auto name = [](const QString &id) -> std::optional<QString> {
        return id == QStringLiteral("com.b") ? std::optional<QString>(QStringLiteral("Bee")) : std::nullopt;
    };
    const AppRulesModel m = AppRulesModel::make(in, name);
    // Order is by code unit, so "Com.a" comes before "com.a" and the two are separate rules. A
    // level of none is a stored choice, while an empty level means the default. The terminal has
    // no tone entry, so its tone is the one detected for that id.
    const std::vector<AppRule> expected = {
        {"Com.a", std::nullopt, ToneCategory::other, Level::medium, OutputLanguage::asSpoken},
        {"com.a", std::nullopt, ToneCategory::other, std::nullopt, OutputLanguage::english},
        {"com.b", QStringLiteral("Bee"), ToneCategory::email, Level::none, OutputLanguage::asSpoken},
        {"org.gnome.Terminal", std::nullopt, ToneCategory::terminal, Level::low, OutputLanguage::asSpoken},
    };
    EXPECT_EQ(m.rules, expected);
    // English is first in the list and is passed over.
    EXPECT_EQ(m.firstNonEnglishLanguage, DictationLanguage::swedish);
    EXPECT_TRUE(AppRulesModel::make({}, name).rules.empty());
}

TEST(AppRulesModel, TranslationNeedsTheLocalModelOnDisk)
{
    struct Case {
        Backend backend;
        bool downloaded;
        bool can;
    };
    // Both conditions are needed: a downloaded local model does not help while the system model is
    // the one chosen.
    for (const Case &c : {Case{Backend::localModel, true, true}, Case{Backend::localModel, false, false},
                          Case{Backend::systemModel, true, false}, Case{Backend::systemModel, false, false}})
        EXPECT_EQ(canTranslate(c.backend, c.downloaded), c.can);
    using L = DictationLanguage;
    // The list's order decides when there are several languages. English alone and an empty list
    // both give nothing.
    EXPECT_EQ(firstNonEnglishLanguage({L::english}), std::nullopt);
    EXPECT_EQ(firstNonEnglishLanguage({L::swedish, L::english}), L::swedish);
    EXPECT_EQ(firstNonEnglishLanguage({}), std::nullopt);
}

TEST(AppRulesModel, EditsWriteOneMapEachAndRemovalWritesAllThree)
{
    Settings s;
    const QString id = QStringLiteral("org.gnome.Terminal");
    // Storing a tone equal to the detected one matters, because an entry is what keeps the rule in
    // the list.
    AppRulesModel::setTone(s.settings, id, ToneCategory::terminal);  // the table's tone, stored anyway
    AppRulesModel::setLevel(s.settings, id, Level::medium);
    AppRulesModel::setOutputLanguage(s.settings, id, OutputLanguage::english);
    EXPECT_EQ(s.settings.toneOverrides.get().at(id), ToneCategory::terminal);
    EXPECT_EQ(s.settings.cleanupLevelOverrides.get().at(id), Level::medium);
    EXPECT_EQ(s.settings.outputLanguageOverrides.get().at(id), OutputLanguage::english);

    // Default and As spoken are stored as the absence of an entry. Setting them erases the key, so
    // the maps hold only real deviations.
    AppRulesModel::setLevel(s.settings, id, std::nullopt);
    AppRulesModel::setOutputLanguage(s.settings, id, OutputLanguage::asSpoken);
    EXPECT_FALSE(s.settings.cleanupLevelOverrides.get().contains(id));
    EXPECT_FALSE(s.settings.outputLanguageOverrides.get().contains(id));
    EXPECT_EQ(AppRulesModel::ruleBundleIds(s.settings.toneOverrides.get(), {}, {}), std::vector<QString>{id})
        << "a tone entry keeps the row";

    // A second app's rule is there to show that removal leaves others alone.
    AppRulesModel::setTone(s.settings, QStringLiteral("org.other"), ToneCategory::email);
    AppRulesModel::setLevel(s.settings, id, Level::low);
    // The count is taken as a difference, since the edits above have written too. At this point
    // the app has a tone and a level but no output language, and removal still writes all three
    // maps.
    const int writes = s.defaults.writeCount();
    AppRulesModel::removeOverrides(s.settings, id);
    EXPECT_EQ(s.defaults.writeCount() - writes, 3);
    EXPECT_EQ(AppRulesModel::ruleBundleIds(s.settings.toneOverrides.get(), s.settings.cleanupLevelOverrides.get(),
                                           s.settings.outputLanguageOverrides.get()),
              std::vector<QString>{QStringLiteral("org.other")});
}

TEST(AppRulesModel, Labels)
{
    EXPECT_EQ(AppRulesModel::toneLabel(ToneCategory::code), QStringLiteral("Code editor"));
    EXPECT_EQ(AppRulesModel::toneLabel(ToneCategory::aiAssistant), QStringLiteral("AI assistant"));
    // The default entry names the global level in brackets, so the user sees what leaving it alone
    // means.
    EXPECT_EQ(AppRulesModel::defaultLevelLabel(Level::medium), QStringLiteral("Default (Medium)"));
    EXPECT_EQ(AppRulesModel::outputLanguageLabel(OutputLanguage::asSpoken), QStringLiteral("As spoken"));
}

TEST(AppRuleDraft, TypedIdsLoseSpacesAndTabsAtTheirEndsOnly)
{
    // The second case has a no-break space, an em space and an ideographic space, so trimming
    // covers Unicode spaces and not just the plain one. A line break stays, and so does letter
    // case, because ids that differ in case are different rules.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("  com.example.Mail\t"), QStringLiteral("com.example.Mail")},
        {QStringLiteral("\u00a0\u2003org.a\u3000"), QStringLiteral("org.a")},
        {QStringLiteral(" \t "), QString()},
        {QStringLiteral("org.a\n"), QStringLiteral("org.a\n")},
        {QStringLiteral("Com.Example.Mail"), QStringLiteral("Com.Example.Mail")},
    };
    for (const auto &[typed, id] : cases) {
        AppRuleDraft d;
        d.bundleId = typed;
        // Text in the field alone does nothing. It counts only after the switch to manual entry.
        EXPECT_EQ(d.resolvedBundleId(), QString()) << "not used before manual entry";
        d.enterBundleIdManually();
        EXPECT_EQ(d.resolvedBundleId(), id);
        // An id that is empty after trimming blocks adding, so spaces alone cannot make a rule.
        EXPECT_EQ(d.canAdd(), !id.isEmpty());
    }
}

TEST(AppRuleDraft, StatesAndTheirChooserLabels)
{
    AppRuleDraft d;
    // A draft is in one of three states, and the state decides which id counts: none, the typed
    // one or the chosen app's.
    EXPECT_EQ(d.state(), AppRuleDraft::State::nothingChosen);
    EXPECT_EQ(d.chooserLabel(), QStringLiteral("Choose an open app…"));
    EXPECT_TRUE(d.chooserLabelIsMuted());
    EXPECT_FALSE(d.canAdd());

    d.bundleId = QStringLiteral("org.typed");
    d.enterBundleIdManually();
    EXPECT_EQ(d.state(), AppRuleDraft::State::manualEntry);
    EXPECT_EQ(d.chooserLabel(), QStringLiteral("Manual app id"));
    EXPECT_FALSE(d.chooserLabelIsMuted());

    // Choosing an app leaves manual entry, and going back restores the typed id. The two sources
    // are kept side by side so that switching loses nothing.
    d.chooseApp({QStringLiteral("org.gnome.Evolution"), QStringLiteral("Evolution")});
    EXPECT_EQ(d.state(), AppRuleDraft::State::appChosen);
    EXPECT_EQ(d.chooserLabel(), QStringLiteral("Evolution"));
    EXPECT_EQ(d.resolvedBundleId(), QStringLiteral("org.gnome.Evolution")) << "the typed text is kept but not used";
    EXPECT_EQ(d.bundleId, QStringLiteral("org.typed"));
    d.enterBundleIdManually();
    EXPECT_EQ(d.resolvedBundleId(), QStringLiteral("org.typed")) << "the field keeps what was typed";
}

TEST(AppRuleDraft, AddingReplacesTheAppsEntriesAndStartsANewDraftWithTheTone)
{
    Settings s;
    const QString id = QStringLiteral("org.gnome.Evolution");
    // All three maps start with an entry for the app, so the test can tell replacing from merging.
    // An old level or output language left behind would mix with the new rule.
    s.settings.toneOverrides = {{id, ToneCategory::document}};
    s.settings.cleanupLevelOverrides = {{id, Level::medium}};
    s.settings.outputLanguageOverrides = {{id, OutputLanguage::english}};

    AppRuleDraft d;
    d.chooseApp({id, QStringLiteral("Evolution")});
    d.chooseTone(ToneCategory::email);
    ASSERT_TRUE(d.addOverride(s.settings));
    EXPECT_EQ(s.settings.toneOverrides.get(), (ToneOverrides{{id, ToneCategory::email}}));
    EXPECT_TRUE(s.settings.cleanupLevelOverrides.get().empty()) << "Default removes the level entry";
    EXPECT_TRUE(s.settings.outputLanguageOverrides.get().empty()) << "As spoken removes the output entry";

    AppRuleDraft fresh;
    // The tone is set through chooseTone on this draft as well, so it is compared as a tone the
    // user picked and not as a preset.
    fresh.chooseTone(ToneCategory::email);
    EXPECT_EQ(d, fresh) << "nothing chosen, field empty, Default, As spoken, the tone kept";

    // The fields are set directly, as bound controls would do. The typed id has spaces at both
    // ends and must be stored without them.
    d.manualBundleEntry = true;
    d.bundleId = QStringLiteral("  org.typed ");
    d.level = Level::low;
    d.outputLanguage = OutputLanguage::english;
    ASSERT_TRUE(d.addOverride(s.settings));
    EXPECT_EQ(s.settings.cleanupLevelOverrides.get(), (CleanupLevelOverrides{{"org.typed", Level::low}}));
    EXPECT_EQ(s.settings.outputLanguageOverrides.get(), (OutputLanguageOverrides{{"org.typed", OutputLanguage::english}}));

    // Three spaces trim to nothing, so the add is refused before any map is written and the user
    // can correct the field.
    const int writes = s.defaults.writeCount();
    d.manualBundleEntry = true;
    d.bundleId = QStringLiteral("   ");
    EXPECT_FALSE(d.addOverride(s.settings));
    EXPECT_EQ(s.defaults.writeCount(), writes);
    EXPECT_TRUE(d.manualBundleEntry) << "a refused add keeps the fields";
}

TEST(AppRuleDraft, StoresOnlyWhatTheUserChose)
{
    // A mail app added only to clean up more keeps the tone it is detected with.
    Settings s;
    const QString mail = QStringLiteral("org.gnome.Evolution");
    AppRuleDraft d;
    d.chooseApp({mail, QStringLiteral("Evolution")});
    // The level gives the rule an entry, so the tone need not be stored. Saving the preset would
    // freeze it as if the user had chosen it.
    d.level = Level::medium;
    ASSERT_TRUE(d.addOverride(s.settings));
    EXPECT_EQ(s.settings.toneOverrides.get().count(mail), 0u) << "no tone the user never picked";
    EXPECT_EQ(s.settings.cleanupLevelOverrides.get(), (CleanupLevelOverrides{{mail, Level::medium}}));

    // Added with nothing changed, the tone is what makes the rule.
    d.chooseApp({QStringLiteral("org.kde.kate"), QStringLiteral("Kate")});
    // The same draft is used again, which also shows that adding put the level back to Default.
    // With no level, language or picked tone there would be no entry at all, so the tone is stored
    // even though it is just Other.
    ASSERT_TRUE(d.addOverride(s.settings));
    EXPECT_EQ(s.settings.toneOverrides.get(), (ToneOverrides{{"org.kde.kate", ToneCategory::other}}));
}

TEST(AppRuleDraft, AChosenAppPresetsTheToneItIsDetectedWith)
{
    Settings s;
    const QString editor = QStringLiteral("org.gnome.TextEditor");
    AppRuleDraft d;
    // The tone field is filled as soon as the app is chosen, so the picker shows what detection
    // would use. Being the rule's only content, it is then stored.
    d.chooseApp({editor, QStringLiteral("Text Editor")});
    EXPECT_EQ(d.tone, ToneCategory::document);
    ASSERT_TRUE(d.addOverride(s.settings));
    EXPECT_EQ(s.settings.toneOverrides.get(), (ToneOverrides{{editor, ToneCategory::document}})) << "not Other";

    // The preset follows the app chosen, not the one before.
    d.chooseApp({QStringLiteral("org.kde.kate"), QStringLiteral("Kate")});
    EXPECT_EQ(d.tone, ToneCategory::other);

    // A tone the user picked is theirs, whatever app comes next.
    d.chooseTone(ToneCategory::terminal);
    d.chooseApp({editor, QStringLiteral("Text Editor")});
    EXPECT_EQ(d.tone, ToneCategory::terminal);
}

TEST(RunningAppChoices, OneEntryPerAppNeverThisAppSortedByName)
{
    // The list mixes the cases that need care: the same app twice, this app itself, an entry
    // without an id, one without a name, and two apps sharing a name.
    const std::vector<RunningApp> running = {
        {1, QStringLiteral("org.zeta"), QStringLiteral("zeta")},
        {2, QStringLiteral("se.quentor.sorvin"), QStringLiteral("Sorvin")},
        {3, QStringLiteral("org.alpha"), QStringLiteral("Alpha")},
        {4, QStringLiteral("org.zeta"), QStringLiteral("zeta")},
        {5, QString(), QStringLiteral("No id")},
        {6, QStringLiteral("org.beta"), QStringLiteral("beta")},
        {7, QStringLiteral("org.nameless"), QString()},
        {8, QStringLiteral("org.beta2"), QStringLiteral("beta")},
    };
    // Eight entries become five. The second org.zeta, this app and the entry without an id are
    // dropped. Both apps called beta stay because their ids differ. The nameless one shows its id
    // and is sorted by it, between beta and zeta.
    const std::vector<RunningAppChoice> expected = {
        {"org.alpha", "Alpha"}, {"org.beta", "beta"}, {"org.beta2", "beta"}, {"org.nameless", "org.nameless"}, {"org.zeta", "zeta"}};
    EXPECT_EQ(runningAppChoices(running, QStringLiteral("se.quentor.sorvin")), expected);
    // The extra entry is this app itself. The one without an id is still left out, although its
    // empty id equals the empty own id.
    EXPECT_EQ(runningAppChoices(running, QString()).size(), expected.size() + 1) << "an unknown own id skips nothing";
}
