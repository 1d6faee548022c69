#pragma once

#include "platform/Published.h"
#include "platform/Task.h"
#include "platform/WhisperRecognizer.h"
#include "speech/SpeechPlanStore.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace sorvin {

// The one long-lived owner of the Swedish KB-Whisper small model: whether it is on disk, its
// download with progress, the single load with a short warm-up decode, and whole-recording
// transcription to plain text. Main thread only; a model once loaded stays loaded.
class KBWhisperService : public ObservableObject, public SpeechModelStatusSource {
public:
    // The safetensors form of KB-Whisper small and the files the runtime reads, fetched by name.
    static constexpr const char *modelRepository = "KBLab/kb-whisper-small";
    static constexpr const char *modelRevision = "main";
    static const QStringList &modelFiles();  // "config.json", "model.safetensors", "tokenizer.json"
    // What those files add up to on the hub (the f32 weights are nearly all of it).
    static constexpr std::int64_t modelDownloadBytes = 969'000'000;

    // downloadBase: the service's own folder inside the application's data folder.
    explicit KBWhisperService(WhisperRuntime &runtime, QString downloadBase = defaultDownloadBase());
    ~KBWhisperService() override;
    KBWhisperService(const KBWhisperService &) = delete;
    KBWhisperService &operator=(const KBWhisperService &) = delete;

    // <data folder>/Sorvin/KBWhisper
    static QString defaultDownloadBase();

    Published<bool> isDownloaded{false, this};
    Published<std::optional<double>> downloadProgress{std::nullopt, this};
    // The bytes listed for the files the running download fetches, once its listing is in.
    Published<std::optional<std::int64_t>> downloadSize{std::nullopt, this};
    Published<std::optional<QString>> lastError{std::nullopt, this};
    // Why the model on disk cannot be used (files that do not load, weights that compute values
    // that are not numbers), once that showed; absent otherwise. A damaged model counts as
    // missing for the plan until a download replaces it.
    Published<std::optional<QString>> damage{std::nullopt, this};

    // On disk and not known to be damaged: what the plan and the engines may use.
    bool isUsable() const { return isDownloaded.get() && !damage.get(); }

    const QString &downloadBase() const { return m_downloadBase; }
    // <download base>/models/KBLab/kb-whisper-small
    QString modelFolder() const;
    // The tokenizer comes with the model: <model folder>/tokenizer.json
    QString tokenizerFile() const;

    // Sets isDownloaded from the files on disk; files gone are no longer damaged.
    void refresh();
    // Never fails: the outcome is in the published values. Does nothing while one runs. A damaged
    // model's files are removed first, so that all of them are fetched again.
    Task<void> download();
    // Ends a running download's transfer; it then ends with no error shown.
    void cancelDownload() { m_downloadStop.request_stop(); }
    // Starts the load in the background when the model is on disk.
    void preloadIfDownloaded();
    // The loaded recogniser, loading it once; throws SpeechError modelNotDownloaded when the
    // model is not on disk, or the load's failure (and the next call tries again).
    Task<std::shared_ptr<WhisperRecognizer>> loadPipeline();
    // The recording's text (no timings); failures propagate.
    Task<QString> transcribe(std::vector<float> samples, QString language);
    // Publishes the failure in lastError and returns that text. A failure that tells of damaged
    // weights also marks the model damaged (noteDamage).
    QString recordTranscriptionFailure(const std::exception_ptr &error);
    // Marks the model damaged when the failure says its weights are (WhisperModelDamagedError):
    // the plan stops sending dictations to it, which would each fail and wait for the next engine
    // after key-up, and the Languages pane offers the download again. Whether it did.
    bool noteDamage(const std::exception_ptr &error);
    // The download's progress handler; safe from any thread.
    void publishDownloadProgress(DownloadProgress progress);

    bool isLoaded() const { return static_cast<bool>(m_pipeline); }

    // The recogniser's fixed inputs.
    WhisperRecognizerConfig recognizerConfig() const;
    static WhisperDecodingOptions transcriptionOptions(const QString &language);
    static WhisperDecodingOptions warmUpOptions();
    // 3 s of a 180 Hz tone in uniform noise, the same samples on every run.
    static std::vector<float> warmUpSamples();
    // The results' texts joined by one space, doubled spaces halved once, then trimmed.
    static QString joinResults(const std::vector<WhisperResult> &results);
    static QString describe(const std::exception_ptr &error);

    // SpeechModelStatusSource
    Published<bool> &modelDownloaded() override { return isDownloaded; }
    Published<std::optional<QString>> &modelDamage() override { return damage; }
    const Published<std::optional<double>> &modelDownloadProgress() const override { return downloadProgress; }
    Task<void> downloadModel() override { return download(); }
    void cancelModelDownload() override { cancelDownload(); }
    void recheckModelOnDisk() override { refresh(); }

private:
    void markDamaged(const QString &reason);
    struct Pipeline {
        std::shared_ptr<WhisperRecognizer> kit;
    };
    // Builds, warms up and returns a new pipeline; uses no state of the service.
    static Task<std::shared_ptr<Pipeline>> loadModel(WhisperRuntime *runtime, WhisperRecognizerConfig config);
    bool modelOnDisk() const;

    WhisperRuntime &m_runtime;
    QString m_downloadBase;
    std::shared_ptr<Pipeline> m_pipeline;
    std::optional<Task<std::shared_ptr<Pipeline>>> m_loadTask;
    // Held weakly by work that may outlive the service (progress reports, the preload).
    std::shared_ptr<KBWhisperService *> m_self;
    std::stop_source m_downloadStop;  // of the running (or last) download
};

}  // namespace sorvin
