#include "onboarding/LanguagesStepModel.h"

#include "settings/LanguageList.h"

#include <algorithm>

namespace sorvin {

namespace {

const QString kKBWhisper = QStringLiteral("KB-Whisper small");

bool isChosen(const std::vector<DictationLanguage> &languages, DictationLanguage language)
{
    return std::find(languages.begin(), languages.end(), language) != languages.end();
}

}  // namespace

QString LanguagesStepModel::noLanguageText()
{
    return QStringLiteral("Pick at least one language \u2014 dictation won't start without one.");
}

QString LanguagesStepModel::swedishExplanationText()
{
    return QStringLiteral("Parakeet spots the language; ") + kKBWhisper +
           QStringLiteral(" re-does the Swedish. Swedish needs both \u2014 Pocketsphinx has no Swedish model at all.");
}

QString LanguagesStepModel::parakeetRequirementText()
{
    return kKBWhisper + QStringLiteral(" only understands Swedish, so Sorvin needs Parakeet to tell your languages apart.");
}

QString LanguagesStepModel::continueLaterText()
{
    return QStringLiteral("You can continue and download later \u2014 dictation won't start until the models are installed.");
}

QString LanguagesStepModel::continueDegradedText()
{
    return QStringLiteral("You can continue without it \u2014 dictation already works, only less accurately.");
}

QString LanguagesStepModel::routeDescription(const SpeechPlan::Route &route)
{
    using Kind = SpeechPlan::Route::Kind;
    switch (route.kind()) {
    case Kind::swedishToKBWhisper: return QStringLiteral("Swedish \u2192 ") + kKBWhisper;
    case Kind::everythingElseToParakeet: return QStringLiteral("Everything else \u2192 Parakeet");
    case Kind::allToParakeet: return QStringLiteral("Everything you say \u2192 Parakeet, which works out the language");
    case Kind::allToSwedish: return QStringLiteral("Everything you say \u2192 ") + kKBWhisper;
    case Kind::allToSystemEngine:
        return QStringLiteral("Everything you say \u2192 Pocketsphinx, listening for ") +
               (route.languageCode() == QLatin1String("EN") ? QStringLiteral("English") : route.languageCode());
    }
    return {};
}

LanguagesStepModel LanguagesStepModel::make(const SpeechRoutingInputs &in)
{
    LanguagesStepModel m;
    for (DictationLanguage language : {DictationLanguage::swedish, DictationLanguage::english})
        m.rows.push_back({language, LanguageList::name(language), isChosen(in.languages, language)});

    const SpeechPlan &plan = in.plan;
    using ProblemKind = SpeechPlan::Problem::Kind;
    if (plan.problem && plan.problem->kind() == ProblemKind::noLanguages) {
        m.noLanguageCaption = noLanguageText();
    } else {
        for (const auto &route : plan.routes)
            m.routes << routeDescription(route);
    }
    m.swedishExplanation = std::find(plan.routes.begin(), plan.routes.end(), SpeechPlan::Route::swedishToKBWhisper()) !=
                           plan.routes.end();
    m.parakeetRequirement = plan.problem && plan.problem->kind() == ProblemKind::swedishModelCannotHearEnglish;
    if (plan.degradation && !plan.problem) {
        if (const auto block = SpeechRouting::make(in).block) {
            m.degradationTitle = block->title;
            m.degradationBody = block->body;
        }
    }

    if (in.isDownloading) {
        for (const SpeechAsset &asset : plan.missing) {
            const auto running = in.progress.find(asset.id());
            m.progress.push_back(
                {asset.displayName(), running == in.progress.end() ? std::nullopt : std::optional(running->second)});
        }
    } else if (!plan.missing.empty()) {
        m.downloadButton = SpeechRouting::downloadButtonTitle(plan.missing);
    }
    return m;
}

}  // namespace sorvin
