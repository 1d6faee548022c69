#pragma once

#include "dictation/DictationLanguage.h"
#include "settings/SpeechRouting.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace sorvin {

// What the languages page of the first-run window shows, as a plain function of what the
// Languages pane is drawn from (the plan, the running downloads, the chosen languages): a tick
// box per language, then which engine hears what, the explanations the plan calls for, and the
// downloads of what is missing.
struct LanguagesStepModel {
    struct Row {
        DictationLanguage language;
        QString name;
        bool chosen = false;
        bool operator==(const Row &) const = default;
    };
    // One model the languages need, while a download runs or once it is on disk.
    struct ProgressRow {
        enum class State { waiting, downloading, installed };
        QString name;
        State state = State::waiting;
        double fraction = 0;  // while downloading
        QString amount;       // "1.2 of 2.5 GB · 48%" while downloading, "Installed", "waiting…"
        bool operator==(const ProgressRow &) const = default;
    };

    std::vector<Row> rows;  // Swedish, then English
    // The routes in the order they apply; with no language, the caption that stands instead.
    QStringList routes;
    std::optional<QString> noLanguageCaption;
    bool swedishExplanation = false;   // Swedish goes to KB-Whisper: why it needs both models
    bool parakeetRequirement = false;  // KB-Whisper is there, Parakeet missing, English chosen
    // Dictation runs on the weaker engine until the missing model is in: why, and what the
    // download gives (the Languages pane's block of the same name).
    std::optional<QString> degradationTitle;
    std::optional<QString> degradationBody;
    // While a download runs, a row per model the languages need: those on disk, then those
    // missing. Otherwise the models on disk in one line ("Installed: Parakeet, KB-Whisper
    // small"), then the download button when a model is missing, or how to install it when the
    // package manager provides it, with why its last download failed.
    std::vector<ProgressRow> progress;
    std::optional<QString> installed;
    std::optional<QString> downloadButton;
    std::optional<QString> installHint;
    QStringList failures;
    bool downloading = false;

    bool operator==(const LanguagesStepModel &) const = default;

    static LanguagesStepModel make(const SpeechRoutingInputs &inputs);
    static QString routeDescription(const SpeechPlan::Route &route);

    static QString noLanguageText();
    static QString swedishExplanationText();
    static QString parakeetRequirementText();
    static QString continueLaterText();
    static QString continueDegradedText();
};

}  // namespace sorvin
