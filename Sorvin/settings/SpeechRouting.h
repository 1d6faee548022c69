#pragma once

#include "dictation/DictationLanguage.h"
#include "platform/DownloadProgress.h"
#include "speech/SpeechPlan.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <set>
#include <vector>

namespace sorvin {

class AppSettings;
class KBWhisperService;
class ModelManager;
class ParakeetService;
class SpeechPlanStore;

// What the routing of speech is drawn from: the plan, whether any model download runs, the
// progress of each running one, the last failure of each model's download, and the chosen
// languages.
struct SpeechRoutingInputs {
    SpeechPlan plan;
    bool isDownloading = false;
    std::map<QString, DownloadProgress> progress;  // by SpeechAsset::id(), only while its download runs
    std::map<QString, QString> failures;  // by SpeechAsset::id(): why its last download failed
    // By SpeechAsset::id(): how to install a model that the package manager provides rather than
    // a download ("install the package …").
    std::map<QString, QString> installHints;
    std::vector<DictationLanguage> languages;
    // By SpeechAsset::id(): models whose files are on disk but do not load. The plan counts them
    // as missing; the texts say they are damaged, not that they were never downloaded.
    std::set<QString> damaged;

    // The inputs as the speech services hold them now.
    static SpeechRoutingInputs current(const AppSettings &settings, const ModelManager &modelManager,
                                       const ParakeetService &parakeet, const KBWhisperService &kbWhisper,
                                       const SpeechPlanStore &speechPlan);
};

// Which engine transcribes what, what keeps dictation from starting and which models are still
// to download, as texts and states: a plain function of SpeechRoutingInputs.
struct SpeechRouting {
    struct RouteRow {
        QString who;
        QString engine;
        QString explanation;
        bool ready = true;  // false: the route it will be once the missing models are in
        bool operator==(const RouteRow &) const = default;
    };
    struct ProgressRow {
        QString name;
        std::optional<double> fraction;  // none: still waiting for its turn
        QString amount;                  // while it downloads: "0.2 of 0.5 GB · 40%"
        bool operator==(const ProgressRow &) const = default;
    };
    // The block under the routes: what keeps dictation from starting, or why Swedish runs on
    // the weaker engine, with the way to download what is missing.
    struct Block {
        QString title;
        QString body;
        bool showsProgress = false;           // downloads run: the progress rows, no button
        std::vector<ProgressRow> progress;    // one per missing model, in download order
        std::optional<QString> downloadButton;  // the button's title, when there is one
        // Instead of the button when the package manager installs every missing model.
        std::optional<QString> installHint;
        QStringList failures;                 // why the last downloads of missing models failed
        bool operator==(const Block &) const = default;
    };

    std::vector<RouteRow> routes;
    std::optional<QString> emptyRoutesText;  // instead of route rows when there are none
    std::optional<Block> block;
    std::optional<QString> routingNote;  // the caption right after the card
    std::optional<QString> footnote;     // the caption at the end of the pane

    bool operator==(const SpeechRouting &) const = default;

    static SpeechRouting make(const SpeechRoutingInputs &inputs);

    static RouteRow routeRow(const SpeechPlan::Route &route);
    // "Download Parakeet and KB-Whisper small — ≈ 3.5 GB", "Download Parakeet (≈ 2.5 GB)".
    static QString downloadButtonTitle(const std::vector<SpeechAsset> &missing);
    // The same for missing models whose files on disk are damaged: "Download Parakeet again (≈ 2.5 GB)".
    static QString downloadButtonTitle(const std::vector<SpeechAsset> &missing, const std::set<QString> &damaged);
    // What the failures list says of a model on disk that does not load or computes no numbers.
    static QString damagedText(const QString &reason, const QString &model = QStringLiteral("Parakeet"));
    // The size shown for one model ("≈ 2.5 GB"); none for the system engine's model.
    static std::optional<QString> sizeText(const SpeechAsset &asset);
};

}  // namespace sorvin
