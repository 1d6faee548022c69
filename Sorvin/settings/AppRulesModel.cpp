/*
 * Converts between the stored per-app settings and the rows that show them. For reading,
 * `Inputs::current` takes a snapshot of the settings and `make` turns it into a list of rules
 * without touching the settings again, so equal inputs and names give equal models. For writing,
 * the static edit methods copy one map, change one entry and assign the map back; a model made
 * earlier does not follow, and has to be made again. A default is stored as the absence of an
 * entry for level and output language, which is why setting one can make a rule disappear.
 */
#include "settings/AppRulesModel.h"

#include "cleanup/LocalModelCleanupService.h"
#include "pipeline/DictationContext.h"
#include "platform/AppCatalogue.h"

#include <algorithm>
#include <set>

namespace sorvin {

// The values are matched to the fields of `Inputs` by position, so a field added or moved there
// needs the same change here. They are copies, which later changes to the settings do not alter.
AppRulesModel::Inputs AppRulesModel::Inputs::current(const AppSettings &settings, const LocalModelCleanupService &localModel)
{
    return {settings.toneOverrides.get(),    settings.cleanupLevelOverrides.get(), settings.outputLanguageOverrides.get(),
            settings.cleanupLevel.get(),     settings.cleanupBackend.get(),        localModel.isDownloaded.get(),
            settings.dictationLanguages.get()};
}

std::vector<QString> AppRulesModel::ruleBundleIds(const ToneOverrides &tones, const CleanupLevelOverrides &levels,
                                                  const OutputLanguageOverrides &outputLanguages)
{
    // The set merges and sorts in one go: tones for b with levels for a and b give a, b.
    std::set<QString> ids;
    for (const auto &entry : tones)
        ids.insert(entry.first);
    for (const auto &entry : levels)
        ids.insert(entry.first);
    for (const auto &entry : outputLanguages)
        ids.insert(entry.first);
    return {ids.begin(), ids.end()};
}

bool canTranslate(CleanupBackend backend, bool localModelDownloaded)
{
    // A downloaded model does not help while another backend is selected; both conditions must
    // hold.
    return backend == CleanupBackend::localModel && localModelDownloaded;
}

std::optional<DictationLanguage> firstNonEnglishLanguage(const std::vector<DictationLanguage> &languages)
{
    // Follows the order of the list: English followed by two others gives the first of those two.
    // An empty list, or one with just English, gives none.
    const auto it = std::find_if(languages.begin(), languages.end(),
                                 [](DictationLanguage l) { return l != DictationLanguage::english; });
    return it == languages.end() ? std::nullopt : std::optional(*it);
}

std::optional<QString> AppRulesModel::appDisplayName(AppCatalogue &apps, const QString &bundleId)
{
    const std::optional<InstalledApp> app = apps.app(bundleId);
    // An empty name is reported as none, because the row falls back to the id only for a missing
    // name and would show a blank title for an empty one.
    if (!app || app->name.isEmpty())
        return std::nullopt;
    return app->name;
}

// `appName` is called for each id without a check, so it must hold a function; an empty
// `std::function` throws when called.
AppRulesModel AppRulesModel::make(const Inputs &in, const std::function<std::optional<QString>(const QString &)> &appName)
{
    AppRulesModel m;
    // The `sorvin::` prefix is required: inside this class the plain names mean the data members
    // of the same name, which hide the free functions.
    m.canTranslate = sorvin::canTranslate(in.backend, in.localModelDownloaded);
    m.firstNonEnglishLanguage = sorvin::firstNonEnglishLanguage(in.dictationLanguages);
    m.globalLevel = in.globalLevel;
    // The ids arrive sorted and the rules keep that order, so "Zed" comes before "alpha" whatever
    // the apps' display names are.
    for (const QString &id : ruleBundleIds(in.tones, in.levels, in.outputLanguages)) {
        AppRule rule;
        rule.bundleId = id;
        rule.name = appName(id);
        // Filled for each rule, even one that exists for its level alone; the tone is then the one
        // the app is detected with.
        rule.tone = toneForApp(id, in.tones);
        // `find` and not `[]`, which would not compile on these const maps. Without an entry the
        // defaults of `AppRule` remain, so an id known just for its English output has no level of
        // its own.
        if (const auto level = in.levels.find(id); level != in.levels.end())
            rule.level = level->second;
        if (const auto output = in.outputLanguages.find(id); output != in.outputLanguages.end())
            rule.outputLanguage = output->second;
        m.rules.push_back(std::move(rule));
    }
    return m;
}

// Stores the tone even when it equals the detected one, so this call always leaves the app with a
// rule. `AppRuleDraft::addOverride` relies on that when there is nothing else to store.
void AppRulesModel::setTone(AppSettings &settings, const QString &bundleId, ToneCategory tone)
{
    ToneOverrides tones = settings.toneOverrides.get();
    tones[bundleId] = tone;
    settings.toneOverrides = std::move(tones);
}

void AppRulesModel::setLevel(AppSettings &settings, const QString &bundleId, std::optional<CleanupLevel> level)
{
    CleanupLevelOverrides levels = settings.cleanupLevelOverrides.get();
    // No level means no entry. If this was the app's last entry in the three maps, the app drops
    // out of `ruleBundleIds` and so out of the rules; erasing an id that has no entry does
    // nothing.
    if (level)
        levels[bundleId] = *level;
    else
        levels.erase(bundleId);
    settings.cleanupLevelOverrides = std::move(levels);
}

void AppRulesModel::setOutputLanguage(AppSettings &settings, const QString &bundleId, OutputLanguage language)
{
    OutputLanguageOverrides languages = settings.outputLanguageOverrides.get();
    // English is the one value stored. Keeping an as-spoken entry would make `ruleBundleIds` list
    // an app that has no rule of its own.
    if (language == OutputLanguage::english)
        languages[bundleId] = language;
    else
        languages.erase(bundleId);
    settings.outputLanguageOverrides = std::move(languages);
}

// A tone has no value that stands for "default", so its entry is erased here, while the other two
// setters erase when given their defaults. The app leaves the list only after the last map it was
// in has lost it.
void AppRulesModel::removeOverrides(AppSettings &settings, const QString &bundleId)
{
    ToneOverrides tones = settings.toneOverrides.get();
    tones.erase(bundleId);
    settings.toneOverrides = std::move(tones);
    setLevel(settings, bundleId, std::nullopt);
    setOutputLanguage(settings, bundleId, OutputLanguage::asSpoken);
}

QString AppRulesModel::toneLabel(ToneCategory tone)
{
    // Without a default case, compilers can warn when a new tone lacks a label. The empty string
    // after the switch is for a value outside the enumeration.
    switch (tone) {
    case ToneCategory::email: return QStringLiteral("Email");
    case ToneCategory::messaging: return QStringLiteral("Messaging");
    case ToneCategory::code: return QStringLiteral("Code editor");
    case ToneCategory::terminal: return QStringLiteral("Terminal");
    case ToneCategory::aiAssistant: return QStringLiteral("AI assistant");
    case ToneCategory::document: return QStringLiteral("Document");
    case ToneCategory::other: return QStringLiteral("Other");
    }
    return {};
}

QString AppRulesModel::levelLabel(CleanupLevel level)
{
    switch (level) {
    case CleanupLevel::none: return QStringLiteral("None");
    case CleanupLevel::low: return QStringLiteral("Low");
    case CleanupLevel::medium: return QStringLiteral("Medium");
    }
    return {};
}

QString AppRulesModel::defaultLevelLabel(CleanupLevel globalLevel)
{
    // Takes the name from `levelLabel`, so the two cannot drift apart: Medium gives "Default
    // (Medium)".
    return QStringLiteral("Default (") + levelLabel(globalLevel) + u')';
}

QString AppRulesModel::outputLanguageLabel(OutputLanguage language)
{
    // Any value other than English reads as spoken, the same split that `setOutputLanguage` makes
    // when storing.
    return language == OutputLanguage::english ? QStringLiteral("English") : QStringLiteral("As spoken");
}

QString AppRulesModel::translationBadgeTooltip(bool dimmed)
{
    return dimmed ? QStringLiteral("Translation is configured but needs the Qwen3 4B model \u2014 dictations paste as "
                                   "spoken until it is installed.")
                  : QStringLiteral("Dictations into this app are translated and paste in English.");
}

}  // namespace sorvin
