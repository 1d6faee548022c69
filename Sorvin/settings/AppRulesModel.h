#pragma once

#include "dictation/AppSettings.h"
#include "dictation/DictationLanguage.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace sorvin {

class AppCatalogue;
class LocalModelCleanupService;

// English output is produced only by the local model, once it is on disk.
bool canTranslate(CleanupBackend backend, bool localModelDownloaded);
std::optional<DictationLanguage> firstNonEnglishLanguage(const std::vector<DictationLanguage> &languages);

// One app with rules of its own, as its row shows it: what each menu reads now.
struct AppRule {
    QString bundleId;
    std::optional<QString> name;         // the installed app's name; none when no app has the id
    ToneCategory tone = ToneCategory::other;  // its rule, else the built-in table's, else other
    std::optional<CleanupLevel> level;   // none: the Level tab's level applies
    OutputLanguage outputLanguage = OutputLanguage::asSpoken;

    bool operator==(const AppRule &) const = default;

    bool translates() const { return outputLanguage == OutputLanguage::english; }
};

// The per-app rules as a plain function of the three maps and what decides whether English
// output can be produced; and the edits, each of which changes one app's entry in one map and
// assigns the whole map back.
struct AppRulesModel {
    struct Inputs {
        ToneOverrides tones;
        CleanupLevelOverrides levels;
        OutputLanguageOverrides outputLanguages;
        CleanupLevel globalLevel = CleanupLevel::low;
        CleanupBackend backend = CleanupBackend::localModel;
        bool localModelDownloaded = false;
        std::vector<DictationLanguage> dictationLanguages;

        static Inputs current(const AppSettings &settings, const LocalModelCleanupService &localModel);
    };

    std::vector<AppRule> rules;
    bool canTranslate = false;
    std::optional<DictationLanguage> firstNonEnglishLanguage;
    CleanupLevel globalLevel = CleanupLevel::low;

    bool operator==(const AppRulesModel &) const = default;

    // `appName` gives the installed app's name of an id, none when there is no such app.
    static AppRulesModel make(const Inputs &inputs, const std::function<std::optional<QString>(const QString &)> &appName);

    // Every id with an entry in any of the maps, once, in plain code-unit order (upper case first).
    static std::vector<QString> ruleBundleIds(const ToneOverrides &tones, const CleanupLevelOverrides &levels,
                                              const OutputLanguageOverrides &outputLanguages);
    // The name the catalogue has for an installed app; none for an unknown id or an empty name.
    static std::optional<QString> appDisplayName(AppCatalogue &apps, const QString &bundleId);

    static void setTone(AppSettings &settings, const QString &bundleId, ToneCategory tone);
    static void setLevel(AppSettings &settings, const QString &bundleId, std::optional<CleanupLevel> level);
    static void setOutputLanguage(AppSettings &settings, const QString &bundleId, OutputLanguage language);
    // Three writes, tones first; afterwards the app follows the defaults again.
    static void removeOverrides(AppSettings &settings, const QString &bundleId);

    static QString toneLabel(ToneCategory tone);
    static QString levelLabel(CleanupLevel level);
    static QString defaultLevelLabel(CleanupLevel globalLevel);  // "Default (Low)"
    static QString outputLanguageLabel(OutputLanguage language);
    static QString translationBadgeTooltip(bool dimmed);
};

}  // namespace sorvin
