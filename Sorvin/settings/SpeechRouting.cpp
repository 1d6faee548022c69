/*
 * Works out what the settings say about speech: which engine hears what, what blocks or degrades
 * dictation, and what to download. SpeechRoutingInputs::current() gathers the services' state into
 * one plain value, and SpeechRouting::make() turns that value into texts without asking the
 * services again. Progress, failures, hints and damage are keyed by SpeechAsset::id(), and an
 * absent id means there is nothing to report. make() settles the routes first, then the block for
 * a problem or degradation, then the notes, and leaves an optional part unset when it does not
 * apply.
 */
#include "settings/SpeechRouting.h"

#include "dictation/AppSettings.h"
#include "platform/NumberFormats.h"
#include "speech/KBWhisperService.h"
#include "speech/ModelManager.h"
#include "speech/ParakeetService.h"
#include "speech/SpeechPlanStore.h"

#include <algorithm>

namespace sorvin {

namespace {

const QString kKBWhisper = QStringLiteral("KB-Whisper small");

bool isDamaged(const std::set<QString> &damaged, const SpeechAsset &asset)
{
    return damaged.count(asset.id()) > 0;
}

// Words the block for a plan that cannot run. The damaged set changes only the wording, never the
// kind of problem: the same model reads as damaged when its files are on disk and as missing or
// not downloaded otherwise.
SpeechRouting::Block problemBlock(const SpeechPlan::Problem &problem, const std::set<QString> &damaged)
{
    switch (problem.kind()) {
    case SpeechPlan::Problem::Kind::noLanguages:
        return {QStringLiteral("No language selected"),
                QStringLiteral("Dictation won't start until you pick a language above.")};
    case SpeechPlan::Problem::Kind::swedishModelCannotHearEnglish:
        if (isDamaged(damaged, SpeechAsset::parakeet()))
            return {QStringLiteral("Parakeet is damaged"),
                    kKBWhisper + QStringLiteral(" only understands Swedish — given English speech it writes out a "
                                                "Swedish translation rather than what you said. Parakeet is what tells "
                                                "the two apart, so until it is downloaded again Sorvin won't dictate "
                                                "at all. Removing English above also fixes it.")};
        return {QStringLiteral("Parakeet is missing"),
                kKBWhisper + QStringLiteral(" only understands Swedish — given English speech it writes out a Swedish "
                                            "translation rather than what you said. Parakeet is what tells the two "
                                            "apart, so until it is installed Sorvin won't dictate at all. Removing "
                                            "English above also fixes it.")};
    case SpeechPlan::Problem::Kind::needsDownload:
        // The system engine's models come in the system's packages, never as a download.
        if (std::all_of(problem.assets().begin(), problem.assets().end(),
                        [](const SpeechAsset &a) { return a.kind() == SpeechAsset::Kind::systemEngine; }))
            return {QStringLiteral("Package missing"),
                    QStringLiteral("Dictation won't start until the package with ") +
                        problem.assets().front().displayName() + QStringLiteral(" is installed.")};
        // Models on disk that do not work are not "not downloaded".
        if (!problem.assets().empty() && std::all_of(problem.assets().begin(), problem.assets().end(),
                                                      [&](const SpeechAsset &a) { return isDamaged(damaged, a); })) {
            // Every model named here is damaged; one damaged and one never downloaded fall through
            // to the general text below. Two give "Parakeet and KB-Whisper small are damaged", one
            // gives "Parakeet is damaged".
            QStringList names;
            for (const SpeechAsset &a : problem.assets())
                names << a.displayName();
            const QString verb = names.size() == 1 ? QStringLiteral(" is damaged") : QStringLiteral(" are damaged");
            return {names.join(QStringLiteral(" and ")) + verb,
                    QStringLiteral("Dictation won't start until the copy on this computer is downloaded again.")};
        }
        return {QStringLiteral("Not downloaded yet"),
                QStringLiteral("Dictation won't start until this is on your computer. It only happens once, and "
                               "everything stays on this computer afterwards.")};
    }
    return {};
}

// The model whose download lifts a degradation.
SpeechAsset degradationRemedy(SpeechPlan::Degradation degradation)
{
    // make() uses the same choice for its button, so the model the text names is the one the
    // button offers.
    return degradation == SpeechPlan::Degradation::swedishOnParakeet ? SpeechAsset::kbWhisper() : SpeechAsset::parakeet();
}

SpeechRouting::Block degradationBlock(SpeechPlan::Degradation degradation, const std::set<QString> &damaged)
{
    const SpeechAsset remedy = degradationRemedy(degradation);
    const QString size = SpeechRouting::sizeText(remedy).value_or(QString());
    const QString state = isDamaged(damaged, remedy) ? QStringLiteral(", but the copy on this computer is damaged.")
                                                     : QStringLiteral(" but isn't downloaded yet.");
    switch (degradation) {
    case SpeechPlan::Degradation::swedishOnParakeet:
        return {QStringLiteral("Swedish is running on Parakeet"),
                QStringLiteral("It works, with roughly twice the errors. ") + kKBWhisper + QStringLiteral(" (") + size +
                    QStringLiteral(") is Sorvin's Swedish model") + state};
    case SpeechPlan::Degradation::englishOnSystemEngine:
        return {QStringLiteral("English is running on Pocketsphinx"),
                QStringLiteral("It works, with several times the errors of Parakeet and no punctuation: a long "
                               "dictation comes out as one sentence. Parakeet (") +
                    size + QStringLiteral(") is Sorvin's accurate English model") + state};
    }
    return {};
}

bool contains(const std::vector<DictationLanguage> &languages, DictationLanguage language)
{
    return std::find(languages.begin(), languages.end(), language) != languages.end();
}

}  // namespace

// Builds the failure text around a reason. "bad header" becomes "Parakeet is damaged and can't be
// loaded: bad header. Download it again to replace its files."; a reason that already ends in a
// full stop, exclamation mark or question mark gets no second stop.
QString SpeechRouting::damagedText(const QString &reason, const QString &model)
{
    // The runtime's reasons mostly end without a stop of their own.
    const QString sentence = reason.endsWith(u'.') || reason.endsWith(u'!') || reason.endsWith(u'?')
                                 ? reason
                                 : reason + QLatin1Char('.');
    return model + QStringLiteral(" is damaged and can't be loaded: ") + sentence
        + QStringLiteral(" Download it again to replace its files.");
}

// Collects the present values into a copy, so a later change in a service shows only after another
// call.
SpeechRoutingInputs SpeechRoutingInputs::current(const AppSettings &settings, const ModelManager &modelManager,
                                                 const ParakeetService &parakeet, const KBWhisperService &kbWhisper,
                                                 const SpeechPlanStore &speechPlan)
{
    SpeechRoutingInputs in;
    in.plan = speechPlan.plan.get();
    in.isDownloading = speechPlan.isDownloading();
    in.languages = settings.dictationLanguages.get();
    const SpeechAsset parakeetAsset = SpeechAsset::parakeet(), kbWhisperAsset = SpeechAsset::kbWhisper();
    if (const auto p = parakeet.downloadProgress.get())
        in.progress[parakeetAsset.id()] = DownloadProgress(*p, parakeet.downloadSize.get());
    if (const auto p = kbWhisper.downloadProgress.get())
        in.progress[kbWhisperAsset.id()] = DownloadProgress(*p, kbWhisper.downloadSize.get());
    // Each model has one failure text, and a download error takes it before damage does. With both
    // set only the error is shown, though the model can still be entered in damaged below.
    if (const auto e = parakeet.lastError.get())
        in.failures[parakeetAsset.id()] = *e;
    else if (const auto damage = parakeet.damage.get())
        in.failures[parakeetAsset.id()] = SpeechRouting::damagedText(*damage);
    // Damage alone is not enough: the files must also count as downloaded. Without them the model
    // is simply missing, and the texts do not call it damaged.
    if (parakeet.damage.get() && parakeet.isDownloaded.get())
        in.damaged.insert(parakeetAsset.id());
    if (const auto e = kbWhisper.lastError.get())
        in.failures[kbWhisperAsset.id()] = *e;
    else if (const auto damage = kbWhisper.damage.get())
        in.failures[kbWhisperAsset.id()] = SpeechRouting::damagedText(*damage, kKBWhisper);
    if (kbWhisper.damage.get() && kbWhisper.isDownloaded.get())
        in.damaged.insert(kbWhisperAsset.id());
    // Only system engine models that the plan misses are looked up here; the other two were
    // handled above. lastError is one value for the whole manager, so every such model gets the
    // same failure text.
    for (const SpeechAsset &asset : in.plan.missing) {
        if (asset.kind() != SpeechAsset::Kind::systemEngine)
            continue;
        const auto &downloads = modelManager.downloads.get();
        // Downloads are keyed by the locale's tag, not by asset id, and the entry itself is tested
        // too before its fraction is read.
        if (const auto running = downloads.find(asset.locale().bcp47()); running != downloads.end() && running->second)
            in.progress[asset.id()] = running->second->fractionCompleted();
        if (const auto e = modelManager.lastError.get())
            in.failures[asset.id()] = *e;
        if (const auto hint = modelManager.modelInstallHint(asset.locale()))
            in.installHints[asset.id()] = *hint;
    }
    return in;
}

std::optional<QString> SpeechRouting::sizeText(const SpeechAsset &asset) { return downloadSizeText({asset}); }

// Needs at least one model, since takeLast() must not be called on an empty list; make() passes
// either a list it has tested or exactly one model. A single model has its size in brackets.
// Several are joined with commas and a final "and", as in "A, B and C", with one size for them all
// after a dash.
QString SpeechRouting::downloadButtonTitle(const std::vector<SpeechAsset> &missing)
{
    if (missing.size() == 1) {
        QString title = QStringLiteral("Download ") + missing.front().displayName();
        if (const auto size = sizeText(missing.front()))
            title += QStringLiteral(" (") + *size + QLatin1Char(')');
        return title;
    }
    // Named, so the user knows what is fetched: "Parakeet and KB-Whisper small".
    QStringList names;
    for (const SpeechAsset &asset : missing)
        names << asset.displayName();
    const QString last = names.takeLast();
    QString title = QStringLiteral("Download ") + names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
    if (const auto size = downloadSizeText(missing))
        title += QStringLiteral(" — ") + *size;
    return title;
}

// Says "again" only for a single model that is damaged. With two missing and one of them damaged
// the plain title is used, as "again" would not fit the other.
QString SpeechRouting::downloadButtonTitle(const std::vector<SpeechAsset> &missing, const std::set<QString> &damaged)
{
    if (missing.size() != 1 || !isDamaged(damaged, missing.front()))
        return downloadButtonTitle(missing);
    QString title = QStringLiteral("Download ") + missing.front().displayName() + QStringLiteral(" again");
    if (const auto size = sizeText(missing.front()))
        title += QStringLiteral(" (") + *size + QLatin1Char(')');
    return title;
}

// Words one route on its own and leaves ready at its default of true; make() then sets it from the
// plan as a whole.
SpeechRouting::RouteRow SpeechRouting::routeRow(const SpeechPlan::Route &route)
{
    using Kind = SpeechPlan::Route::Kind;
    const QString everything = QStringLiteral("Everything you say");
    switch (route.kind()) {
    case Kind::allToSystemEngine: {
        const QString code = route.languageCode();
        return {everything,
                QStringLiteral("Pocketsphinx, listening for ") + (code == QLatin1String("EN") ? QStringLiteral("English") : code),
                QStringLiteral("Pocketsphinx's models don't detect the language — anything you say in another language "
                               "comes out as similar-sounding English.")};
    }
    case Kind::swedishToKBWhisper:
        return {QStringLiteral("Swedish"), kKBWhisper,
                QStringLiteral("Re-transcribed for accuracy after Parakeet spots the language.")};
    case Kind::everythingElseToParakeet:
        return {QStringLiteral("Everything else"), QStringLiteral("Parakeet"),
                QStringLiteral("English and the other 23 languages Parakeet recognizes.")};
    case Kind::allToParakeet:
        return {everything, QStringLiteral("Parakeet"),
                QStringLiteral("Sorvin works out which language you spoke, once per dictation.")};
    case Kind::allToSwedish:
        return {everything, kKBWhisper,
                QStringLiteral("Swedish is your only language, so every dictation is transcribed as Swedish.")};
    }
    return {};
}

SpeechRouting SpeechRouting::make(const SpeechRoutingInputs &in)
{
    SpeechRouting out;
    const SpeechPlan &plan = in.plan;
    // Blocked until models come: the routes are shown as they will be once those are in. A
    // blocked plan lists every model it still needs; the one it has is KB-Whisper, when that
    // alone cannot hear the English also chosen.
    const auto missing = [&](const SpeechAsset &asset) {
        return std::find(plan.missing.begin(), plan.missing.end(), asset) != plan.missing.end();
    };
    // With this problem KB-Whisper is installed and so is not in plan.missing; it has to be
    // counted as present separately.
    const bool hasKBWhisper = plan.problem && plan.problem->kind() == SpeechPlan::Problem::Kind::swedishModelCannotHearEnglish;
    // Example: Swedish and English are chosen and only KB-Whisper is installed. plan.routes is
    // empty and plan.missing holds Parakeet, so the forecast is planned with both models present:
    // Parakeet because it is missing, KB-Whisper through hasKBWhisper. Without that flag the
    // forecast would leave out the model already installed. With no language chosen nothing is
    // forecast.
    const std::vector<SpeechPlan::Route> routes =
        !plan.routes.empty() || in.languages.empty()
            ? plan.routes
            : SpeechPlan::make(in.languages, missing(SpeechAsset::parakeet()), missing(SpeechAsset::kbWhisper()) || hasKBWhisper,
                               {}, SpeechLocale(QStringLiteral("en-US")))
                  .routes;
    for (const auto &route : routes) {
        out.routes.push_back(routeRow(route));
        // One answer for all rows: a plan with routes of its own can run them now, a forecast
        // cannot.
        out.routes.back().ready = !plan.routes.empty();
    }
    if (routes.empty())
        out.emptyRoutesText = in.languages.empty() ? QStringLiteral("Nothing yet — pick at least one language above.")
                                                   : QStringLiteral("None until the model below is installed.");

    // A problem wins when both are set, so the degradation is read only when there is no problem.
    // With neither there is no block at all.
    if (plan.problem || plan.degradation) {
        Block block = plan.problem ? problemBlock(*plan.problem, in.damaged) : degradationBlock(*plan.degradation, in.damaged);
        if (in.isDownloading) {
            block.showsProgress = true;
            for (const SpeechAsset &asset : plan.missing) {
                const auto running = in.progress.find(asset.id());
                ProgressRow row{asset.displayName()};
                if (running != in.progress.end()) {
                    // Clamped before it is used twice, so the bar and the amount agree: a reported
                    // 1.02 gives a full bar and an amount worked out from 1.0.
                    row.fraction = std::clamp(running->second.fraction, 0.0, 1.0);
                    row.amount = formats::downloadProgress(*row.fraction, running->second.totalBytes);
                }
                block.progress.push_back(row);
            }
        } else {
            // A model the package manager installs gets its instruction, not a button that can
            // only fail (the system engine's model is the only one missing when it is missing).
            const auto hint = plan.missing.size() == 1 ? in.installHints.find(plan.missing.front().id())
                                                       : in.installHints.end();
            // The order decides: a problem with an install hint gets the hint, another problem
            // with missing models gets a button, and a problem with nothing missing gets neither.
            // A degradation gets a button for its remedy alone, whatever else plan.missing holds.
            if (plan.problem && hint != in.installHints.end()) {
                // The full stop is added first, so text[0] exists even when the hint is empty.
                QString text = hint->second + QLatin1Char('.');
                text[0] = text[0].toUpper();
                block.installHint = text;
            } else if (plan.problem && !plan.missing.empty())
                block.downloadButton = downloadButtonTitle(plan.missing, in.damaged);
            else if (!plan.problem)
                block.downloadButton = downloadButtonTitle({degradationRemedy(*plan.degradation)}, in.damaged);
            // Failures are listed only while no download runs and only for models the plan still
            // misses, so an old error of a model that is now in place stays out.
            for (const SpeechAsset &asset : plan.missing) {
                if (const auto failure = in.failures.find(asset.id()); failure != in.failures.end())
                    block.failures << failure->second;
            }
        }
        out.block = std::move(block);
    }

    // Looks at plan.routes, not at the forecast in routes, so the note appears only when the plan
    // runs this route now.
    if (std::find(plan.routes.begin(), plan.routes.end(), SpeechPlan::Route::swedishToKBWhisper()) != plan.routes.end()) {
        out.routingNote = QStringLiteral("Parakeet transcribes every dictation first — that's how Sorvin tells Swedish "
                                         "from the rest — and the Swedish ones are then re-done by ") +
                          kKBWhisper +
                          QStringLiteral(". That's why Swedish needs both models. The language is decided once per "
                                         "dictation, never mid-sentence.");
    }

    // Swedish brings this footnote even while dictation is blocked, since it is tested apart from
    // the backend. English alone gets it only when the backend is Parakeet, and otherwise the
    // Pocketsphinx one below. With no language chosen and another backend there is no footnote.
    if (contains(in.languages, DictationLanguage::swedish) || plan.backend == TranscriptionBackend::parakeet) {
        out.footnote = QStringLiteral("Parakeet also recognizes 23 other European languages, and speaking one of them "
                                      "still works — Sorvin just doesn't promise the same cleanup quality, which is "
                                      "tuned for Swedish and English.");
    } else if (!in.languages.empty()) {
        out.footnote = QStringLiteral("Speech models are Pocketsphinx's own and vary with the packages installed.");
    }
    return out;
}

}  // namespace sorvin
