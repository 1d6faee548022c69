/*
 * Decides from the chosen languages, the usable models and the installed locales which engine a
 * dictation runs on. make() picks the Swedish or the English rule, and each returns either a plan
 * with a back end and routes or, through blocked(), one with a problem and the models that would
 * solve it. Nothing is stored between calls, so equal inputs give equal plans.
 */
#include "speech/SpeechPlan.h"

#include <algorithm>

namespace sorvin {

QString SpeechPlan::Problem::message() const
{
    switch (m_kind) {
    case Kind::needsDownload:
        // The system model gets its own wording because it comes as a package, not as a download.
        // With two or more assets the names are left out.
        if (m_assets.size() == 1 && m_assets.front().kind() == SpeechAsset::Kind::systemEngine)
            return QStringLiteral("The package with ") + m_assets.front().displayName() + QStringLiteral(" is missing");
        if (m_assets.size() == 1)
            return m_assets.front().displayName() + QStringLiteral(" isn't downloaded");
        return QStringLiteral("Speech models aren't downloaded");
    case Kind::noLanguages: return QStringLiteral("No dictation language selected");
    case Kind::swedishModelCannotHearEnglish: return QStringLiteral("Parakeet is needed to tell Swedish from English");
    }
    return {};
}

namespace {

// Leaves the back end unset, which is how a plan says that dictation cannot run.
SpeechPlan blocked(SpeechPlan::Problem problem, std::vector<SpeechAsset> missing)
{
    SpeechPlan plan;
    plan.problem = std::move(problem);
    plan.missing = std::move(missing);
    return plan;
}

}  // namespace

SpeechPlan SpeechPlan::makeSwedishPlan(bool englishAlsoChosen, bool parakeetDownloaded, bool kbWhisperDownloaded)
{
    const bool k = kbWhisperDownloaded, p = parakeetDownloaded, e = englishAlsoChosen;
    SpeechPlan plan;
    // The cases are tested from the best equipped down, so each test may rely on the earlier ones
    // having failed: past this one, at most one of the two models is there.
    if (k && p) {
        plan.backend = TranscriptionBackend::kbWhisper;
        plan.routes = {Route::swedishToKBWhisper(), Route::everythingElseToParakeet()};
        plan.pillLanguageCode = QStringLiteral("AUTO");
        return plan;
    }
    // KB-Whisper alone serves Swedish alone. With English chosen too the plan is blocked, and only
    // Parakeet is listed as missing.
    if (k && e)
        return blocked(Problem::swedishModelCannotHearEnglish(), {SpeechAsset::parakeet()});
    if (k) {
        plan.backend = TranscriptionBackend::kbWhisper;
        plan.routes = {Route::allToSwedish()};
        plan.pillLanguageCode = QStringLiteral("SV");
        return plan;
    }
    // Parakeet alone still runs, whether or not English is chosen. Here `missing` is filled
    // although there is a back end, so a non-empty list does not mean that dictation is blocked.
    if (p) {
        plan.backend = TranscriptionBackend::parakeet;
        plan.routes = {Route::allToParakeet()};
        plan.degradation = Degradation::swedishOnParakeet;
        plan.missing = {SpeechAsset::kbWhisper()};
        plan.pillLanguageCode = QStringLiteral("AUTO");
        return plan;
    }
    if (e) {
        std::vector<SpeechAsset> both{SpeechAsset::parakeet(), SpeechAsset::kbWhisper()};
        return blocked(Problem::needsDownload(both), both);
    }
    return blocked(Problem::needsDownload({SpeechAsset::kbWhisper()}), {SpeechAsset::kbWhisper()});
}

SpeechPlan SpeechPlan::makeEnglishPlan(bool parakeetDownloaded, const std::vector<SpeechLocale> &installedLocales,
                                       const SpeechLocale &activeLocale)
{
    if (parakeetDownloaded) {
        SpeechPlan plan;
        plan.backend = TranscriptionBackend::parakeet;
        plan.routes = {Route::allToParakeet()};
        plan.pillLanguageCode = QStringLiteral("EN");
        return plan;
    }
    const QString en = QStringLiteral("en");
    // The first English locale in the given order wins, whatever the active one is: with en-GB
    // listed before en-US, en-GB is used.
    const auto found = std::find_if(installedLocales.begin(), installedLocales.end(),
                                    [&](const SpeechLocale &l) { return l.languageCode() == en; });
    if (found != installedLocales.end()) {
        SpeechPlan plan;
        plan.backend = TranscriptionBackend::systemEngine;
        plan.systemEngineLocale = *found;
        plan.routes = {Route::allToSystemEngine(QStringLiteral("EN"))};
        plan.degradation = Degradation::englishOnSystemEngine;
        plan.missing = {SpeechAsset::parakeet()};
        plan.pillLanguageCode = QStringLiteral("EN");
        return plan;
    }
    // The active locale is asked for only if it is English: en_GB gives en-GB, while sv_SE gives
    // en-US.
    const SpeechLocale asset = activeLocale.languageCode() == en ? activeLocale : SpeechLocale(QStringLiteral("en-US"));
    return blocked(Problem::needsDownload({SpeechAsset::systemEngine(asset)}), {SpeechAsset::systemEngine(asset)});
}

SpeechPlan SpeechPlan::make(const std::vector<DictationLanguage> &languages, bool parakeetDownloaded,
                            bool kbWhisperDownloaded, const std::vector<SpeechLocale> &installedLocales,
                            const SpeechLocale &activeLocale)
{
    if (languages.empty())
        return blocked(Problem::noLanguages(), {});
    auto chosen = [&](DictationLanguage l) { return std::find(languages.begin(), languages.end(), l) != languages.end(); };
    // Swedish decides the rule wherever it stands in the list. The order counts only for the
    // primary language: English before Swedish still gives the Swedish plan, with English as
    // primary.
    SpeechPlan plan = chosen(DictationLanguage::swedish)
        ? makeSwedishPlan(chosen(DictationLanguage::english), parakeetDownloaded, kbWhisperDownloaded)
        : makeEnglishPlan(parakeetDownloaded, installedLocales, activeLocale);
    if (plan.backend)
        plan.primaryLanguage = languages.front();
    return plan;
}

}  // namespace sorvin
