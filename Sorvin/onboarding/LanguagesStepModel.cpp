/*
 * Turns one snapshot of chosen languages, speech plan and downloads into what the languages page
 * shows. make fills a fresh model from top to bottom: language rows, routes or the caption in
 * their place, explanations, then the models. Models are first gathered as progress rows, which
 * stay while a download runs and are otherwise folded into one line. The button, install hint and
 * failures come last, and only when something is missing and nothing is downloading.
 */
#include "onboarding/LanguagesStepModel.h"

#include "platform/NumberFormats.h"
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
    // Only the code EN is written out as a name. Another code is shown as it stands, so SV would
    // end in "listening for SV".
    case Kind::allToSystemEngine:
        return QStringLiteral("Everything you say \u2192 Pocketsphinx, listening for ") +
               (route.languageCode() == QLatin1String("EN") ? QStringLiteral("English") : route.languageCode());
    }
    return {};
}

namespace {

// The downloadable models whose route the plan takes, or that it keeps while it waits for
// another: they are on disk.
bool planUses(const SpeechPlan &plan, SpeechAsset::Kind kind)
{
    using Kind = SpeechPlan::Route::Kind;
    // A route is taken as the sign that its model is in use. The system engine's route matches
    // neither test, so a plan with that route alone gets past this loop.
    for (const auto &route : plan.routes) {
        const Kind k = route.kind();
        if (kind == SpeechAsset::Kind::parakeet && (k == Kind::everythingElseToParakeet || k == Kind::allToParakeet))
            return true;
        if (kind == SpeechAsset::Kind::kbWhisper && (k == Kind::swedishToKBWhisper || k == Kind::allToSwedish))
            return true;
    }
    // Under this problem KB-Whisper is on disk but waits for Parakeet, so the plan may hold no
    // route that names it. Without this test it would drop out of the installed models.
    return kind == SpeechAsset::Kind::kbWhisper && plan.problem &&
           plan.problem->kind() == SpeechPlan::Problem::Kind::swedishModelCannotHearEnglish;
}

}  // namespace

LanguagesStepModel LanguagesStepModel::make(const SpeechRoutingInputs &in)
{
    LanguagesStepModel m;
    // Each language gets a row whether it is chosen or not, since an unticked box must still be
    // there to tick.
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
    // The match is on this exact route. With allToSwedish the flag stays false, because Parakeet
    // then takes no part and there is no pairing to explain.
    m.swedishExplanation = std::find(plan.routes.begin(), plan.routes.end(), SpeechPlan::Route::swedishToKBWhisper()) !=
                           plan.routes.end();
    m.parakeetRequirement = plan.problem && plan.problem->kind() == ProblemKind::swedishModelCannotHearEnglish;
    // A problem outranks a degradation: with both set, the title and body stay empty. The wording
    // is taken from the routing block, and stays empty too if there is none.
    if (plan.degradation && !plan.problem) {
        if (const auto block = SpeechRouting::make(in).block) {
            m.degradationTitle = block->title;
            m.degradationBody = block->body;
        }
    }

    // Parakeet before KB-Whisper, the order they download in, whichever is already there.
    const auto isMissing = [&](const SpeechAsset &asset) {
        return std::find(plan.missing.begin(), plan.missing.end(), asset) != plan.missing.end();
    };
    std::vector<SpeechAsset> shown;
    for (const SpeechAsset &asset : {SpeechAsset::parakeet(), SpeechAsset::kbWhisper()}) {
        // A missing model is listed only during a download, one on disk only if the plan uses it.
        // Say Parakeet is missing and KB-Whisper is in use: both are listed while downloading,
        // KB-Whisper alone otherwise.
        if (isMissing(asset) ? in.isDownloading : planUses(plan, asset.kind()))
            shown.push_back(asset);
    }
    // Running after the fixed pair keeps the system engine last. It is considered only when
    // missing, so it never appears as installed.
    for (const SpeechAsset &asset : plan.missing) {
        if (in.isDownloading && asset.kind() == SpeechAsset::Kind::systemEngine)
            shown.push_back(asset);
    }
    for (const SpeechAsset &asset : shown) {
        ProgressRow row{asset.displayName()};
        if (!isMissing(asset)) {
            row.state = ProgressRow::State::installed;
            row.amount = QStringLiteral("Installed");
        } else if (const auto running = in.progress.find(asset.id()); running != in.progress.end()) {
            row.state = ProgressRow::State::downloading;
            // The bar and its text share the clamped value, so a reported 1.03 is shown as 1.0 in
            // both.
            row.fraction = std::clamp(running->second.fraction, 0.0, 1.0);
            row.amount = formats::downloadProgress(row.fraction, running->second.totalBytes);
        } else {
            // No progress entry yet means the model is still queued. The row keeps its default
            // waiting state and a fraction of 0.
            row.amount = QStringLiteral("waiting\u2026");
        }
        m.progress.push_back(row);
    }
    m.downloading = in.isDownloading;
    // With no download running, the filter above let in only models on disk, so each row here is
    // an installed one and its name can go straight into the line.
    if (!in.isDownloading) {
        QStringList names;
        for (const ProgressRow &row : m.progress)
            names << row.name;
        m.progress.clear();
        // With no names the line stays unset, rather than showing "Installed: " with nothing after
        // it.
        if (!names.isEmpty())
            m.installed = QStringLiteral("Installed: ") + names.join(QStringLiteral(", "));
    }
    if (in.isDownloading || plan.missing.empty())
        return m;

    // A model the package manager installs gets its instruction, not a button that can only fail.
    const auto hint = plan.missing.size() == 1 ? in.installHints.find(plan.missing.front().id()) : in.installHints.end();
    // The hint needs exactly one missing asset and a problem, whose message opens the sentence:
    // message, colon, hint, full stop. With two assets missing, or no problem, the page gets the
    // download button instead.
    if (hint != in.installHints.end() && plan.problem)
        m.installHint = plan.problem->message() + QStringLiteral(": ") + hint->second + QLatin1Char('.');
    else
        m.downloadButton = SpeechRouting::downloadButtonTitle(plan.missing);
    // Failures follow the order of the missing assets. An asset with no recorded failure adds
    // nothing, so the list can be shorter than the list of missing ones.
    for (const SpeechAsset &asset : plan.missing) {
        if (const auto failure = in.failures.find(asset.id()); failure != in.failures.end())
            m.failures << failure->second;
    }
    return m;
}

}  // namespace sorvin
