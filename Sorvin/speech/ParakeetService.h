#pragma once

#include "pipeline/Transcript.h"
#include "platform/Published.h"
#include "platform/Task.h"
#include "speech/SpeechPlanStore.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace sorvin {

// ---- The speech package that runs Parakeet TDT 0.6B v3 ---------------------------------------
// What the service passes to the model runtime and relies on from it. Every operation that can
// fail throws (SpeechError or another std::exception with a readable what()).

struct ParakeetTokenTiming {
    QString token;  // vocabulary piece; "▁" or a space at its start begins a word
    int tokenId = 0;
    double startTime = 0;  // seconds
    double endTime = 0;
    float confidence = 0;
};

struct ParakeetRecognition {
    QString text;
    std::optional<std::vector<ParakeetTokenTiming>> tokenTimings;
};

struct ParakeetMergedWord {
    QString text;
    double start = 0;
    double end = 0;
};

// A loaded model set (opaque to the service).
class ParakeetModels {
public:
    virtual ~ParakeetModels() = default;
};

// A fresh or used decoder state of one transcriber (opaque to the service).
class ParakeetDecoderState {
public:
    virtual ~ParakeetDecoderState() = default;
};

// The loaded, initialised model. It serialises its own work off the main thread.
class ParakeetTranscriber {
public:
    virtual ~ParakeetTranscriber() = default;
    virtual Task<void> initialize(std::shared_ptr<ParakeetModels> models) = 0;
    virtual Task<int> decoderLayerCount() = 0;
    virtual Task<std::shared_ptr<ParakeetDecoderState>> makeDecoderState(int layers) = 0;
    // The whole recording (16 kHz mono), no language hint; the state is read and updated.
    virtual Task<ParakeetRecognition> transcribe(std::vector<float> samples,
                                                 std::shared_ptr<ParakeetDecoderState> state) = 0;
};

class ParakeetSpeechPackage {
public:
    virtual ~ParakeetSpeechPackage() = default;
    // Where the package keeps the version-3 set.
    virtual QString defaultModelFolder() const = 0;
    // True only when every file of the set is present in `folder`.
    virtual bool modelsExist(const QString &folder) const = 0;
    // Into the default folder, no forced re-download; a complete set is returned without a
    // transfer. `progress` (fraction 0…1) may be called on any thread. Yields the folder.
    virtual Task<QString> downloadModels(std::function<void(double)> progress) = 0;
    virtual Task<std::shared_ptr<ParakeetModels>> loadModels(QString folder) = 0;
    virtual Task<std::shared_ptr<ParakeetModels>> loadModelsFromDefaultFolder() = 0;
    // With the package's default configuration (16 kHz input).
    virtual std::shared_ptr<ParakeetTranscriber> createTranscriber() = 0;
    virtual std::vector<ParakeetMergedWord> mergeTokenTimings(const std::vector<ParakeetTokenTiming> &tokens) const = 0;
};

// ---- The service ------------------------------------------------------------------------------

// The one long-lived owner of the Parakeet model: whether it is on disk, its download with
// progress, the single load, and whole-recording transcription with word timings. Main thread
// only; a model once loaded stays loaded.
class ParakeetService : public ObservableObject, public SpeechModelStatusSource {
public:
    explicit ParakeetService(ParakeetSpeechPackage &package);
    ~ParakeetService() override;

    Published<bool> isDownloaded{false, this};
    Published<std::optional<double>> downloadProgress{std::nullopt, this};
    Published<std::optional<QString>> lastError{std::nullopt, this};

    // Never fails: the outcome is in the published values. Does nothing while one runs.
    Task<void> download();
    // Starts the load in the background when the model is on disk.
    void preloadIfDownloaded();
    // The transcriber, loading it once; throws SpeechError modelNotDownloaded when there is no
    // model, or the load's failure (and the next call tries again).
    Task<std::shared_ptr<ParakeetTranscriber>> loadManager();
    // The trimmed text and its timed words (gapAfter 0); failures propagate.
    Task<std::pair<QString, std::vector<TimedWord>>> transcribe(std::vector<float> samples);
    void recordTranscriptionFailure(const std::exception_ptr &error);
    // One timed word per merged word, or none when the words disagree with the text.
    std::vector<TimedWord> wordTimings(const std::vector<ParakeetTokenTiming> &tokens, const QString &text) const;
    // The download's progress handler; safe from any thread.
    void publishDownloadProgress(double fraction);

    // The error's readable description.
    static QString describe(const std::exception_ptr &error);

    // SpeechModelStatusSource
    Published<bool> &modelDownloaded() override { return isDownloaded; }
    const Published<std::optional<double>> &modelDownloadProgress() const override { return downloadProgress; }
    Task<void> downloadModel() override { return download(); }
    void recheckModelOnDisk() override;

private:
    bool modelsOnDisk() const;
    static Task<std::shared_ptr<ParakeetTranscriber>> makeTranscriber(ParakeetSpeechPackage *package,
                                                                      std::shared_ptr<ParakeetModels> held);

    ParakeetSpeechPackage &m_package;
    std::shared_ptr<ParakeetModels> m_models;
    std::shared_ptr<ParakeetTranscriber> m_manager;
    std::optional<Task<std::shared_ptr<ParakeetTranscriber>>> m_loadTask;
    // Held weakly by work that may outlive the service (progress reports, the preload).
    std::shared_ptr<ParakeetService *> m_self;
};

}  // namespace sorvin
