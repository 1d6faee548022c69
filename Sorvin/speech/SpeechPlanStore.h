#pragma once

#include "dictation/AppSettings.h"
#include "platform/Published.h"
#include "platform/Task.h"
#include "speech/ModelManager.h"
#include "speech/SpeechPlan.h"

#include <memory>
#include <optional>

namespace sorvin {

// What the plan store reads from, and asks of, the service of one downloadable speech model
// (ParakeetService, KBWhisperService).
class SpeechModelStatusSource {
public:
    virtual ~SpeechModelStatusSource() = default;

    // The service's published `isDownloaded`: the complete model is on disk.
    virtual Published<bool> &modelDownloaded() = 0;
    // Why the model on disk cannot be loaded; absent when it loads or was never tried. The plan
    // treats a damaged model as missing.
    virtual Published<std::optional<QString>> &modelDamage() = 0;
    // The service's published `downloadProgress`: set (0…1) while a download runs.
    virtual const Published<std::optional<double>> &modelDownloadProgress() const = 0;
    // Downloads the model; never fails (the service publishes its own error text). Does
    // nothing while a download runs.
    virtual Task<void> downloadModel() = 0;
    // Tests the model files on disk again and assigns `isDownloaded`.
    virtual void recheckModelOnDisk() = 0;
    // Ends a running download; the service shows no error for it.
    virtual void cancelModelDownload() = 0;
};

// Owns the current speech plan and keeps it in step with its inputs: the chosen languages and
// the active locale, the two model flags, and the installed system speech locales. Publishes a
// plan only when it differs. Main thread only.
class SpeechPlanStore : public ObservableObject {
public:
    SpeechPlanStore(AppSettings &settings, SpeechModelStatusSource &parakeet, SpeechModelStatusSource &kbWhisper,
                    ModelManager &modelManager);
    ~SpeechPlanStore();
    SpeechPlanStore(const SpeechPlanStore &) = delete;
    SpeechPlanStore &operator=(const SpeechPlanStore &) = delete;

    Published<SpeechPlan> plan{SpeechPlan{}, this};
    // True from the start of downloadMissing to its end, also between one model and the next.
    Published<bool> isDownloadingMissing{false, this};

    // Evaluates the plan rule on the current inputs; publishes only a different plan.
    void recompute();
    // The plan the rule makes with `failed`'s model counted as missing: the engine to try when
    // `failed` cannot transcribe. No back end when there is none other.
    SpeechPlan fallbackFor(TranscriptionBackend failed) const;
    // Re-checks which downloadable models are on disk, then recomputes.
    void refresh();
    // Whether any speech-model download runs, in the plan or not.
    bool isDownloading() const;
    const ModelManager &modelManager() const { return m_modelManager; }
    // Downloads the plan's missing models one after the other, recomputing after each. Does
    // nothing while an earlier call still runs, so a second press never starts a second loop.
    Task<void> downloadMissing();
    // Ends the running model download and the rest of downloadMissing's models.
    void cancelDownloads();

private:
    SpeechPlan evaluate() const;

    AppSettings &m_settings;
    SpeechModelStatusSource &m_parakeet;
    SpeechModelStatusSource &m_kbWhisper;
    ModelManager &m_modelManager;
    bool m_cancelMissing = false;
    std::shared_ptr<SpeechPlanStore *> m_self;  // what deferred recomputes hold weakly
    SubscriptionBag m_cancellables;
};

}  // namespace sorvin
