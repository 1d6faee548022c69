#pragma once

#include "dictation/AppSettings.h"

#include <QString>

#include <array>
#include <optional>

namespace sorvin {

class LocalModelCleanupService;
class SystemLanguageModel;
struct SpeechPlan;

// The local clean-up model as texts name it.
inline constexpr const char *kLocalModelDisplayName = "Qwen3 4B";

// One clean-up level as its card shows it.
struct CleanupLevelOption {
    CleanupLevel level;
    QString title;
    QString example;
    QString description;
};

// The three levels in the order their cards stand.
const std::array<CleanupLevelOption, 3> &cleanupLevelOptions();

// The budget slider's scale: 3.0 to 10.0 seconds in steps of 0.5, as step indices 0 … 14.
struct CleanupBudgetScale {
    static constexpr double minimum = 3.0, maximum = 10.0, step = 0.5;
    static constexpr int steps = 14;
    static int index(double seconds);  // the nearest step, clamped to the scale
    static double seconds(int index);
};

// What the level choice, the time budget and its caption show, as a plain function of the
// settings, the local model and the system model.
struct CleanupLevelModel {
    struct Inputs {
        CleanupLevel level = CleanupLevel::low;
        double budgetSeconds = 6.0;
        bool anyCleanupActive = true;
        CleanupBackend backend = CleanupBackend::localModel;
        bool localModelDownloaded = false;
        bool systemModelAvailable = false;
        std::optional<QString> systemModelNotice;  // why the system model cannot clean up
        // The engine that transcribes now; none while dictation cannot start.
        std::optional<TranscriptionBackend> speechEngine = TranscriptionBackend::parakeet;

        static Inputs current(const AppSettings &settings, const LocalModelCleanupService &localModel,
                              const SystemLanguageModel &systemModel, const SpeechPlan &plan);
    };

    CleanupLevel selectedLevel = CleanupLevel::low;
    double budgetSeconds = 6.0;
    QString budgetValue;    // "6.0 s"
    QString budgetCaption;  // the lead sentence, then what happens past the budget
    bool budgetEnabled = true;
    std::optional<QString> systemModelNotice;  // only while the system model is the one chosen

    bool operator==(const CleanupLevelModel &) const = default;

    static CleanupLevelModel make(const Inputs &inputs);
    // How long a pass may take with the back end the next dictation will use.
    static QString leadSentence(const Inputs &inputs);
    // What goes in when the budget runs out, as the engine in use wrote it.
    static QString pastBudget(std::optional<TranscriptionBackend> speechEngine);
};

}  // namespace sorvin
