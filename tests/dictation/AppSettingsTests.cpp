// test-libs: sorvin_dictation sorvin_platform
#include "dictation/AppSettings.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace sorvin;

namespace {

// Checks how settings are read from and written to a key-value store, and how the system locale is
// worked out from environment variables. Each settings test fills an in-memory store, builds
// AppSettings over it with a fixed locale, then looks at the typed values, the raw stored ones or
// the number of writes. The store has to be filled first, because building the settings may
// already migrate an old key. Stored strings and enum values are compared separately, since their
// names can differ.
const SystemLocale kSwedishThenEnglish{{QStringLiteral("sv-SE"), QStringLiteral("en-GB")}, QStringLiteral("sv-SE")};
// No dictation language matches German, so the derived list is [en] while the locale stays de-DE.
// That makes a derived value easy to tell from a stored one.
const SystemLocale kGermanOnly{{QStringLiteral("de-DE")}, QStringLiteral("de-DE")};

// Wraps the text as bytes, because the override maps are stored as data and not as strings.
QByteArray json(const char *text) { return QByteArray(text); }

struct ReadCase {
    const char *name;
    // Raw keys and values as they lie in the store, including wrong types and unknown names.
    std::map<QString, DefaultsValue> stored;
    SystemLocale system;
    std::function<void(const AppSettings &)> check;
};

// Gives the list a type to compare with, and its parentheses keep the commas from splitting the
// arguments of EXPECT_EQ.
std::vector<DictationLanguage> langs(std::initializer_list<DictationLanguage> l) { return l; }

const DictationLanguage sv = DictationLanguage::swedish;
const DictationLanguage en = DictationLanguage::english;

}  // namespace

// Bad stored values fall back without an error. One unknown member empties a whole override map,
// and a language list of the wrong type is derived from the system. A stored empty list is a valid
// choice and stays empty, and ["en", "de", "en"] reads as [en, en]: unknown codes go, duplicates
// stay.
TEST(AppSettings, ReadRulesOverStoredValues)
{
    // The budget is clamped to 3 to 10 seconds: 12 reads as 10, while 1 and NaN read as 3. A known
    // clean-up level wins over the cleanupEnabled flag; the flag decides when the level is
    // unknown, so "loud" with false gives none.
    const std::vector<ReadCase> cases = {
        {"empty defaults", {}, kSwedishThenEnglish,
         [](const AppSettings &s) {
             EXPECT_EQ(s.cleanupLevel.get(), CleanupLevel::low);
             EXPECT_EQ(s.cleanupBudget.get(), 6.0);
             EXPECT_EQ(s.cleanupBackend.get(), CleanupBackend::localModel);
             EXPECT_EQ(s.dictationKey.get(), DictationKey::rightControl);
             EXPECT_EQ(s.vocabularyDomain.get(), VocabularyDomain::general);
             // Joined with &&, so a single default that is off fails the whole line.
             EXPECT_TRUE(s.historyEnabled.get() && s.autoLearnEnabled.get() && s.soundsEnabled.get() &&
                         s.muteOutputWhileDictating.get() && s.structureFromPauses.get());
             EXPECT_FALSE(s.updateChecksEnabled.get() || s.hasCompletedOnboarding.get() || s.termMiningEnabled.get());
             EXPECT_FALSE(s.preferredInputUID.get().has_value());
             EXPECT_TRUE(s.toneOverrides.get().empty() && s.cleanupLevelOverrides.get().empty() &&
                         s.outputLanguageOverrides.get().empty());
             // Derived from sv-SE and en-GB by language alone, in the system's order of
             // preference.
             EXPECT_EQ(s.dictationLanguages.get(), langs({sv, en}));
             EXPECT_EQ(s.activeLocaleIdentifier.get(), QStringLiteral("sv-SE"));
         }},
        {"German alone derives English", {}, kGermanOnly,
         [](const AppSettings &s) { EXPECT_EQ(s.dictationLanguages.get(), langs({en})); }},
        {"unknown level with clean-up disabled", {{"cleanupLevel", QStringLiteral("loud")}, {"cleanupEnabled", false}},
         kGermanOnly, [](const AppSettings &s) { EXPECT_EQ(s.cleanupLevel.get(), CleanupLevel::none); }},
        {"stored level wins", {{"cleanupLevel", QStringLiteral("medium")}, {"cleanupEnabled", false}}, kGermanOnly,
         [](const AppSettings &s) { EXPECT_EQ(s.cleanupLevel.get(), CleanupLevel::medium); }},
        {"budget above range", {{"cleanupBudgetSeconds", 12.0}}, kGermanOnly,
         [](const AppSettings &s) { EXPECT_EQ(s.cleanupBudget.get(), 10.0); }},
        {"budget below range", {{"cleanupBudgetSeconds", 1.0}}, kGermanOnly,
         [](const AppSettings &s) { EXPECT_EQ(s.cleanupBudget.get(), 3.0); }},
        {"budget NaN", {{"cleanupBudgetSeconds", std::nan("")}}, kGermanOnly,
         [](const AppSettings &s) { EXPECT_EQ(s.cleanupBudget.get(), 3.0); }},
        {"legacy gemma back end", {{"cleanupBackend", QStringLiteral("gemma")}}, kGermanOnly,
         [](const AppSettings &s) { EXPECT_EQ(s.cleanupBackend.get(), CleanupBackend::localModel); }},
        {"apple back end kept", {{"cleanupBackend", QStringLiteral("apple")}}, kGermanOnly,
         [](const AppSettings &s) { EXPECT_EQ(s.cleanupBackend.get(), CleanupBackend::systemModel); }},
        {"fn stays a valid key", {{"dictationKey", QStringLiteral("fn")}}, kGermanOnly,
         [](const AppSettings &s) { EXPECT_EQ(s.dictationKey.get(), DictationKey::fn); }},
        {"unknown key falls back", {{"dictationKey", QStringLiteral("capsLock")}}, kGermanOnly,
         [](const AppSettings &s) { EXPECT_EQ(s.dictationKey.get(), DictationKey::rightControl); }},
        {"duplicates and unknown codes in stored languages",
         {{"dictationLanguages", QStringList{QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("en")}}},
         kSwedishThenEnglish, [](const AppSettings &s) { EXPECT_EQ(s.dictationLanguages.get(), langs({en, en})); }},
        {"stored empty language array", {{"dictationLanguages", QStringList{}}}, kSwedishThenEnglish,
         [](const AppSettings &s) { EXPECT_TRUE(s.dictationLanguages.get().empty()); }},
        {"languages stored as a string are derived", {{"dictationLanguages", QStringLiteral("en")}}, kSwedishThenEnglish,
         [](const AppSettings &s) { EXPECT_EQ(s.dictationLanguages.get(), langs({sv, en})); }},
        {"tone map with one bad member", {{"toneOverridesByBundleId", json(R"({"com.apple.mail":"email","x":"loud"})")}},
         kGermanOnly, [](const AppSettings &s) { EXPECT_TRUE(s.toneOverrides.get().empty()); }},
        {"good maps",
         {{"toneOverridesByBundleId", json(R"({"org.mozilla.Thunderbird":"email"})")},
          {"cleanupLevelOverridesByBundleId", json(R"({"code":"none"})")},
          {"outputLanguageOverridesByBundleId", json(R"({"com.slack.Slack":"english"})")}},
         kGermanOnly,
         [](const AppSettings &s) {
             // at() throws on a missing key, so a map that was rejected as a whole fails the test
             // here.
             EXPECT_EQ(s.toneOverrides.get().at(QStringLiteral("org.mozilla.Thunderbird")), ToneCategory::email);
             EXPECT_EQ(s.cleanupLevelOverrides.get().at(QStringLiteral("code")), CleanupLevel::none);
             EXPECT_EQ(s.outputLanguageOverrides.get().at(QStringLiteral("com.slack.Slack")), OutputLanguage::english);
         }},
        {"map that is not an object", {{"cleanupLevelOverridesByBundleId", json("[1,2]")}}, kGermanOnly,
         [](const AppSettings &s) { EXPECT_TRUE(s.cleanupLevelOverrides.get().empty()); }},
        {"unknown domain", {{"vocabularyDomain", QStringLiteral("astrology")}}, kGermanOnly,
         [](const AppSettings &s) { EXPECT_EQ(s.vocabularyDomain.get(), VocabularyDomain::general); }},
        {"stored microphone", {{"preferredInputUID", QStringLiteral("alsa_input.usb-mic")}}, kGermanOnly,
         [](const AppSettings &s) { EXPECT_EQ(s.preferredInputUID.get(), QStringLiteral("alsa_input.usb-mic")); }},
        {"locale that is not a string", {{"activeLocaleIdentifier", QStringList{}}}, kGermanOnly,
         [](const AppSettings &s) { EXPECT_EQ(s.activeLocaleIdentifier.get(), QStringLiteral("en-US")); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case, so that no value carries over to the next.
        MemoryUserDefaults defaults;
        for (const auto &[k, v] : c.stored)
            defaults.store(k, v);
        // Counted after the case's own values are stored, so that only writes made by AppSettings
        // can change it.
        const int writes = defaults.writeCount();
        AppSettings settings(defaults, c.system);
        c.check(settings);
        // A clamped or replaced value stays as it was in the store: a budget of 12 reads as 10 but
        // is still stored as 12.
        EXPECT_EQ(defaults.writeCount(), writes) << "reading writes nothing back";
    }
}

TEST(AppSettings, LegacyBackendMigratesLanguagesOnce)
{
    struct Case {
        const char *legacy;
        SystemLocale system;
        // Empty means the key must not exist afterwards, which differs from a stored empty list.
        std::optional<QStringList> stored;
    };
    // The old back end decides together with the locale. In the first row German alone would
    // derive [en], and the migration stores [en, sv]; the last row leaves the languages unwritten,
    // so they go on being derived.
    const std::vector<Case> cases = {
        {"kbWhisper", kGermanOnly, QStringList{QStringLiteral("en"), QStringLiteral("sv")}},
        {"parakeet", kSwedishThenEnglish, QStringList{QStringLiteral("sv"), QStringLiteral("en")}},
        {"apple", kSwedishThenEnglish, QStringList{QStringLiteral("en")}},
        {"whisperKit", kSwedishThenEnglish, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.legacy);
        MemoryUserDefaults defaults;
        defaults.set(QStringLiteral("transcriptionBackend"), c.legacy);
        // Building the object does the migration; nothing else is called on it.
        AppSettings settings(defaults, c.system);
        // Reads the store and not the setting, which would return a derived list even if nothing
        // had been written.
        EXPECT_EQ(defaults.stringArray(QStringLiteral("dictationLanguages")), c.stored);
        EXPECT_TRUE(defaults.storedValue(QStringLiteral("transcriptionBackend")).has_value()) << "legacy key stays";
    }
    MemoryUserDefaults defaults;
    defaults.set(QStringLiteral("transcriptionBackend"), "apple");
    // This differs from the [en] that the old key would give, so a second migration would show.
    defaults.set(QStringLiteral("dictationLanguages"), QStringList{QStringLiteral("sv")});
    AppSettings settings(defaults, kGermanOnly);
    EXPECT_EQ(settings.dictationLanguages.get(), langs({sv})) << "once the key exists the legacy key is ignored";
}

TEST(AppSettings, WriteRules)
{
    MemoryUserDefaults defaults;
    defaults.set(QStringLiteral("dictationLanguages"), QStringList{QStringLiteral("en"), QStringLiteral("en")});
    defaults.set(QStringLiteral("preferredInputUID"), "mic");
    AppSettings s(defaults, kGermanOnly);

    // Only reading clamps, so the store receives 12 as given.
    s.cleanupBudget = 12.0;
    EXPECT_EQ(defaults.number(QStringLiteral("cleanupBudgetSeconds")), 12.0) << "written unclamped";

    std::vector<std::vector<DictationLanguage>> seen;
    // Registered before the toggle, so that both of its changes are seen. A listener has to cope
    // with the first one, which still holds the duplicate.
    auto sub = s.dictationLanguages.onChange([&](const auto &v) { seen.push_back(v); });
    s.toggleLanguage(sv);  // [en, en] → [en, sv] after removing the duplicate
    EXPECT_EQ(s.dictationLanguages.get(), langs({en, sv}));
    EXPECT_EQ(defaults.stringArray(QStringLiteral("dictationLanguages")), (QStringList{QStringLiteral("en"), QStringLiteral("sv")}));
    EXPECT_EQ(seen.size(), 2u) << "the de-duplicated list arrives as a second change";

    // Clearing the microphone removes the key instead of storing an empty string. The key was set
    // above, so the check has something to lose.
    s.preferredInputUID = std::nullopt;
    EXPECT_FALSE(defaults.storedValue(QStringLiteral("preferredInputUID")).has_value());

    s.cleanupBackend = CleanupBackend::systemModel;
    // The stored word differs from the enum's name and is the one the read table maps back, so
    // changing it would lose users' saved choice.
    EXPECT_EQ(defaults.string(QStringLiteral("cleanupBackend")), QStringLiteral("apple"));

    s.toneOverrides = ToneOverrides{{QStringLiteral("org.gnome.Terminal"), ToneCategory::terminal}};
    // Compared byte for byte, so the JSON must be compact. With one entry the key order plays no
    // part.
    EXPECT_EQ(defaults.data(QStringLiteral("toneOverridesByBundleId")), QByteArray(R"({"org.gnome.Terminal":"terminal"})"));

    const int writes = defaults.writeCount();
    s.shortcutCaptureActive = true;
    EXPECT_EQ(defaults.writeCount(), writes) << "not persisted";
}

TEST(AppSettings, LanguageListOperations)
{
    MemoryUserDefaults defaults;
    defaults.set(QStringLiteral("dictationLanguages"), QStringList{QStringLiteral("sv"), QStringLiteral("en")});
    AppSettings s(defaults, kGermanOnly);

    // The language takes the target's place, whether that lies after it, as here, or before it, as
    // in the next call.
    s.moveLanguage(sv, en);
    EXPECT_EQ(s.dictationLanguages.get(), langs({en, sv}));
    s.moveLanguage(sv, en);
    EXPECT_EQ(s.dictationLanguages.get(), langs({sv, en})) << "moving either swaps the two";

    // Three calls follow: a move onto itself, a toggle that takes en out and leaves [sv], and a
    // move whose target has just gone. The list has no duplicates, so the toggle writes once.
    const int writes = defaults.writeCount();
    s.moveLanguage(sv, sv);
    s.toggleLanguage(en);
    s.moveLanguage(sv, en);  // target no longer chosen
    EXPECT_EQ(defaults.writeCount(), writes + 1) << "only the toggle wrote";

    s.toggleLanguage(sv);
    EXPECT_TRUE(s.dictationLanguages.get().empty());
    // The empty list is stored and the key is not removed; without the key the languages would be
    // derived again at the next start.
    EXPECT_EQ(defaults.stringArray(QStringLiteral("dictationLanguages")), QStringList{});
}

TEST(AppSettings, AnyCleanupActive)
{
    MemoryUserDefaults defaults;
    AppSettings s(defaults, kGermanOnly);
    // The default level is low, so it has to be switched off before the overrides can decide the
    // result.
    s.cleanupLevel = CleanupLevel::none;
    EXPECT_FALSE(s.isAnyCleanupActive());
    // An override set to none does not count as active, so a map with entries is not enough.
    s.cleanupLevelOverrides = CleanupLevelOverrides{{QStringLiteral("a"), CleanupLevel::none}};
    EXPECT_FALSE(s.isAnyCleanupActive());
    // One app above none is enough, even with the general level off.
    s.cleanupLevelOverrides = CleanupLevelOverrides{{QStringLiteral("a"), CleanupLevel::medium}};
    EXPECT_TRUE(s.isAnyCleanupActive());
}

TEST(AppSettings, LocaleFollowsTheSystemUntilWritten)
{
    // Both objects use this one store. If the first wrote its locale back, the second would read
    // de-DE instead of sv-SE.
    MemoryUserDefaults defaults;
    EXPECT_EQ(AppSettings(defaults, kGermanOnly).activeLocaleIdentifier.get(), QStringLiteral("de-DE"));
    EXPECT_EQ(AppSettings(defaults, kSwedishThenEnglish).activeLocaleIdentifier.get(), QStringLiteral("sv-SE"));
}

TEST(SystemLocale, FromEnvironment)
{
    struct Case {
        std::map<std::string, QString> env;
        QStringList preferred;
        QString locale;
    };
    // The encoding is cut off and the underscore becomes a hyphen: sv_SE.UTF-8 gives sv-SE.
    // LANGUAGE is split at colons and comes before LANG in the preferred list, but the locale
    // still comes from LANG. An LC_ALL of C is passed over in favour of LANG, and with no usable
    // locale the result is en-US and an empty list.
    const std::vector<Case> cases = {
        {{{"LANG", "sv_SE.UTF-8"}}, {QStringLiteral("sv-SE")}, QStringLiteral("sv-SE")},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "sv:en_GB"}}, {"sv", "en-GB", "en-US"}, QStringLiteral("en-US")},
        {{{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, {"de-DE"}, QStringLiteral("de-DE")},
        {{{"LANGUAGE", "sv"}}, {}, QStringLiteral("en-US")},  // LANGUAGE alone does not count
        {{}, {}, QStringLiteral("en-US")},
    };
    for (const auto &c : cases) {
        // The lookup is passed in, so the result does not depend on the environment the tests run
        // in. An unset variable comes back as a null string.
        auto loc = SystemLocale::fromEnvironment([&](const char *name) {
            auto it = c.env.find(name);
            return it == c.env.end() ? QString() : it->second;
        });
        EXPECT_EQ(loc.preferredLanguages, c.preferred);
        EXPECT_EQ(loc.localeIdentifier, c.locale);
    }
}
