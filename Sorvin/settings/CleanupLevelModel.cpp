/*
 * Supplies the cleanup level choices, the conversion between budget seconds and slider positions,
 * and the texts around the budget. Inputs::current() takes a snapshot of settings, models and
 * speech plan, and make() derives everything from it. The budget caption is joined from three
 * parts: what to expect of the model in use, the time limit, and what is inserted when the limit
 * passes. The helpers therefore return pieces that must fit together as sentences.
 */
#include "settings/CleanupLevelModel.h"

#include "cleanup/CleanupEngine.h"
#include "cleanup/LocalModelCleanupService.h"
#include "platform/NumberFormats.h"
#include "platform/SystemLanguageModel.h"
#include "speech/SpeechPlan.h"

#include <algorithm>
#include <cmath>

namespace sorvin {

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::array<CleanupLevelOption, 3> &cleanupLevelOptions()
{
    static const std::array<CleanupLevelOption, 3> options{{
        {CleanupLevel::none, QStringLiteral("None"),
         QStringLiteral("\u201cUm, we should, we should send the the report on, like, Friday.\u201d"),
         QStringLiteral("No AI pass \u2014 the transcript is inserted exactly as the speech engine returns it, fillers "
                        "and all.")},
        {CleanupLevel::low, QStringLiteral("Low"), QStringLiteral("\u201cWe should, we should send the the report on Friday.\u201d"),
         QStringLiteral("Filler words removed, capitalization and punctuation fixed. Your wording is untouched.")},
        {CleanupLevel::medium, QStringLiteral("Medium"), QStringLiteral("\u201cWe should send the report on Friday.\u201d"),
         QStringLiteral("Also smooths out stumbles, repeated words and obvious grammar slips \u2014 and formats what you "
                        "say: spoken lists become lists, questions end with a question mark.")},
    }};
    return options;
}

// Seconds go to the nearest position, and values outside the scale to its ends. With steps of half
// a second, 1.2 s above the minimum is 2.4 steps and gives position 2. The negated test catches
// NaN because every ordered comparison with NaN is false; it must come before lround, which has no
// defined result for NaN.
int CleanupBudgetScale::index(double seconds)
{
    if (!(seconds > minimum))  // NaN too
        return 0;
    if (seconds >= maximum)
        return steps;
    return int(std::lround((seconds - minimum) / step));
}

// An index outside the scale is clamped first, so -3 gives the minimum.
double CleanupBudgetScale::seconds(int index) { return minimum + step * std::clamp(index, 0, steps); }

CleanupLevelModel::Inputs CleanupLevelModel::Inputs::current(const AppSettings &settings,
                                                             const LocalModelCleanupService &localModel,
                                                             const SystemLanguageModel &systemModel,
                                                             const SpeechPlan &plan)
{
    // Asked once, so that the availability flag and the message explaining it come from the same
    // answer.
    const LanguageModelAvailability availability = systemModel.availability();
    return {settings.cleanupLevel.get(),
            settings.cleanupBudget.get(),
            settings.isAnyCleanupActive(),
            settings.cleanupBackend.get(),
            localModel.isDownloaded.get(),
            availability.available,
            CleanupEngine::unavailabilityMessage(availability),
            plan.backend};
}

QString CleanupLevelModel::leadSentence(const Inputs &in)
{
    const QString name = QString::fromLatin1(kLocalModelDisplayName);
    // The local model needs both the choice and the download to count. If it is chosen but not yet
    // downloaded, the system model's sentence applies where there is one.
    if (in.backend == CleanupBackend::localModel && in.localModelDownloaded)
        return QStringLiteral("With ") + name + QStringLiteral(", cleanup usually finishes well within the budget.");
    if (in.systemModelAvailable)
        return QStringLiteral("The system model is slower, so a pass may need most of this budget.");
    // Nothing cleans up yet: there is no system model to fall back on.
    return QStringLiteral("Cleanup starts once the ") + name +
           QStringLiteral(" model is chosen and downloaded on the Model tab.");
}

// Returns the end of a sentence, starting in lower case because make() puts it after a comma. With
// no speech engine known, it says nothing about punctuation.
QString CleanupLevelModel::pastBudget(std::optional<TranscriptionBackend> speechEngine)
{
    const QString marked = QStringLiteral(" is inserted instead and marked \u201cRaw\u201d in History.");
    if (!speechEngine)
        return QStringLiteral("the raw transcript") + marked;
    switch (*speechEngine) {
    case TranscriptionBackend::systemEngine:
        // Pocketsphinx writes words only: no capitals, no punctuation.
        return QStringLiteral("the raw transcript \u2014 as Pocketsphinx wrote it, without punctuation \u2014") + marked;
    // Both engines leave the switch for the shared ending below, which describes their transcript
    // as punctuated. An engine added to the enum needs its own decision here, or it gets that
    // ending too.
    case TranscriptionBackend::parakeet:
    case TranscriptionBackend::kbWhisper:
        break;
    }
    return QStringLiteral("the raw transcript \u2014 already punctuated by the speech recognizer \u2014") + marked;
}

CleanupLevelModel CleanupLevelModel::make(const Inputs &in)
{
    CleanupLevelModel m;
    m.selectedLevel = in.level;
    m.budgetSeconds = in.budgetSeconds;
    // One formatted text serves both the value label and the caption, so the two show the same
    // digits.
    const QString budget = formats::oneDecimal(in.budgetSeconds);
    m.budgetValue = budget + QStringLiteral(" s");
    m.budgetCaption = leadSentence(in) + QStringLiteral(" If it takes longer than ") + budget +
                      QStringLiteral(" s, ") + pastBudget(in.speechEngine);
    // This follows its own input rather than the selected level, so a level of None does not by
    // itself disable the budget.
    m.budgetEnabled = in.anyCleanupActive;
    // The notice says why the chosen model does nothing; beside the local model it is noise.
    if (in.backend == CleanupBackend::systemModel)
        m.systemModelNotice = in.systemModelNotice;
    return m;
}

}  // namespace sorvin
