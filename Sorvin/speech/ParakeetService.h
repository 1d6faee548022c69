#pragma once

#include "dictation/Transcript.h"
#include "platform/ParakeetSpeechPackage.h"
#include "platform/Published.h"
#include "platform/Task.h"
#include "speech/SpeechPlanStore.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace sorvin {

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
    // The bytes listed for the files the running download fetches, once its listing is in.
    Published<std::optional<std::int64_t>> downloadSize{std::nullopt, this};
    Published<std::optional<QString>> lastError{std::nullopt, this};
    // Why the model on disk cannot be loaded (a file cut short, a link to something else, sizes
    // no model has), once a load failed; absent otherwise. A damaged model counts as missing for
    // the plan until a download replaces it.
    Published<std::optional<QString>> damage{std::nullopt, this};

    // On disk and not known to be damaged: what the plan and the engines may use.
    bool isUsable() const { return isDownloaded.get() && !damage.get(); }

    // Never fails: the outcome is in the published values. Does nothing while one runs. A damaged
    // model's files are removed first, so that all of them are fetched again.
    Task<void> download();
    // Ends a running download's transfer; it then ends with no error shown.
    void cancelDownload() { m_downloadStop.request_stop(); }
    // Starts the load in the background when the model is on disk.
    void preloadIfDownloaded();
    // The transcriber, loading it once; throws SpeechError modelNotDownloaded when there is no
    // model, or the load's failure (and the next call tries again).
    Task<std::shared_ptr<ParakeetTranscriber>> loadManager();
    // The trimmed text and its timed words (gapAfter 0); failures propagate.
    Task<std::pair<QString, std::vector<TimedWord>>> transcribe(std::vector<float> samples);
    // A recording transcribed while it is made, from a fresh decoder state; failures propagate.
    Task<std::shared_ptr<ParakeetStream>> startStream();
    // The stream's trimmed text and timed words, the same as `transcribe` of its samples.
    Task<std::pair<QString, std::vector<TimedWord>>> finishStream(std::shared_ptr<ParakeetStream> stream);
    // Publishes the failure in lastError and returns that text. A failure that tells of damaged
    // weights also marks the model damaged (noteDamage).
    QString recordTranscriptionFailure(const std::exception_ptr &error);
    // Marks the model damaged when the failure says its weights are (ParakeetModelDamagedError):
    // the plan stops sending dictations to it, which would each fail and wait for the next engine
    // after key-up, and the Languages pane offers the download again. Whether it did.
    bool noteDamage(const std::exception_ptr &error);
    // One timed word per merged word, or none when the words disagree with the text.
    std::vector<TimedWord> wordTimings(const std::vector<ParakeetTokenTiming> &tokens, const QString &text) const;
    // The download's progress handler; safe from any thread.
    void publishDownloadProgress(DownloadProgress progress);

    // The error's readable description.
    static QString describe(const std::exception_ptr &error);
    // Where the speech package keeps the model, whose files decide isDownloaded.
    QString modelFolder() const { return m_package.defaultModelFolder(); }

    // SpeechModelStatusSource
    Published<bool> &modelDownloaded() override { return isDownloaded; }
    Published<std::optional<QString>> &modelDamage() override { return damage; }
    const Published<std::optional<double>> &modelDownloadProgress() const override { return downloadProgress; }
    Task<void> downloadModel() override { return download(); }
    void cancelModelDownload() override { cancelDownload(); }
    void recheckModelOnDisk() override;

private:
    bool modelsOnDisk() const;
    void markDamaged(const QString &reason);
    std::pair<QString, std::vector<TimedWord>> recognised(const ParakeetRecognition &result) const;
    static Task<std::shared_ptr<ParakeetTranscriber>> makeTranscriber(ParakeetSpeechPackage *package,
                                                                      std::shared_ptr<ParakeetModels> held);

    ParakeetSpeechPackage &m_package;
    std::shared_ptr<ParakeetModels> m_models;
    std::shared_ptr<ParakeetTranscriber> m_manager;
    std::optional<Task<std::shared_ptr<ParakeetTranscriber>>> m_loadTask;
    // Held weakly by work that may outlive the service (progress reports, the preload).
    std::shared_ptr<ParakeetService *> m_self;
    std::stop_source m_downloadStop;  // of the running (or last) download
};

}  // namespace sorvin
