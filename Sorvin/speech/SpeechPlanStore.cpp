/*
 * Keeps a published speech plan in line with the settings, the model states and the installed
 * locales. Every change of an input posts a recompute to the main queue, which evaluates the rule
 * afresh. downloadMissing() works through the missing models of the plan and recomputes after
 * each, while cancelDownloads() stops that loop through a shared flag.
 */
#include "speech/SpeechPlanStore.h"

#include "platform/MainQueue.h"

namespace sorvin {

SpeechPlanStore::SpeechPlanStore(AppSettings &settings, SpeechModelStatusSource &parakeet,
                                 SpeechModelStatusSource &kbWhisper, ModelManager &modelManager)
    : m_settings(settings), m_parakeet(parakeet), m_kbWhisper(kbWhisper), m_modelManager(modelManager),
      m_self(std::make_shared<SpeechPlanStore *>(this))
{
    // Set before the subscriptions exist, so the plan is already valid when the constructor
    // returns.
    plan.setInitial(evaluate());

    // Published values announce a change before storing it, so each signal is delivered through
    // the main queue: the recompute then reads the stored value.
    std::weak_ptr<SpeechPlanStore *> weak = m_self;
    // A posted recompute can outlive the store. The weak pointer expires along with m_self, and
    // the late call then does nothing.
    auto later = [weak](const auto &) {
        MainQueue::post([weak] {
            if (auto self = weak.lock())
                (*self)->recompute();
        });
    };
    m_cancellables += m_settings.dictationLanguages.subscribe(later);
    m_cancellables += m_settings.activeLocaleIdentifier.subscribe(later);
    m_cancellables += m_parakeet.modelDownloaded().subscribe(later);
    m_cancellables += m_kbWhisper.modelDownloaded().subscribe(later);
    m_cancellables += m_parakeet.modelDamage().subscribe(later);
    m_cancellables += m_kbWhisper.modelDamage().subscribe(later);
    m_cancellables += m_modelManager.installedLocales.subscribe(later);
}

SpeechPlanStore::~SpeechPlanStore() = default;

namespace {

// A model that is on disk but damaged counts as missing, so the plan can list it for download
// again.
bool usable(SpeechModelStatusSource &model)
{
    return model.modelDownloaded().get() && !model.modelDamage().get();
}

}  // namespace

SpeechPlan SpeechPlanStore::evaluate() const
{
    return SpeechPlan::make(m_settings.dictationLanguages.get(), usable(m_parakeet), usable(m_kbWhisper),
                            m_modelManager.installedLocales.get(),
                            SpeechLocale(m_settings.activeLocaleIdentifier.get()));
}

SpeechPlan SpeechPlanStore::fallbackFor(TranscriptionBackend failed) const
{
    SpeechPlan plan = SpeechPlan::make(m_settings.dictationLanguages.get(),
                                       usable(m_parakeet) && failed != TranscriptionBackend::parakeet,
                                       usable(m_kbWhisper) && failed != TranscriptionBackend::kbWhisper,
                                       m_modelManager.installedLocales.get(),
                                       SpeechLocale(m_settings.activeLocaleIdentifier.get()));
    // The system engine has no model flag to turn off, so the rule can choose it again: with
    // English alone and no Parakeet, a failed system engine would come back as its own fallback.
    // Clearing the back end prevents that. The other fields stay as the rule set them, so the back
    // end is the one to test.
    if (plan.backend == failed)
        plan.backend.reset();
    return plan;
}

void SpeechPlanStore::recompute()
{
    SORVIN_MAIN_THREAD_ONLY();
    SpeechPlan next = evaluate();
    if (next == plan.get())
        return;
    plan = std::move(next);
}

void SpeechPlanStore::refresh()
{
    SORVIN_MAIN_THREAD_ONLY();
    m_parakeet.recheckModelOnDisk();
    m_kbWhisper.recheckModelOnDisk();
    // Recomputes at once instead of waiting for the queued signals, so the plan is current on
    // return. A queued recompute that follows finds an equal plan and publishes nothing.
    recompute();
}

bool SpeechPlanStore::isDownloading() const
{
    return isDownloadingMissing.get() || m_parakeet.modelDownloadProgress().get().has_value()
        || m_kbWhisper.modelDownloadProgress().get().has_value() || !m_modelManager.downloads.get().empty();
}

Task<void> SpeechPlanStore::downloadMissing()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (isDownloadingMissing.get())
        co_return;
    // Up before the first suspension: the model services' own marks come and go between two
    // models (a model loads after its files arrive), this one spans the whole loop.
    isDownloadingMissing = true;
    m_cancelMissing = false;
    // A copy, because recompute() replaces the plan while the loop is still going through the
    // list.
    const std::vector<SpeechAsset> missing = plan.get().missing;
    std::weak_ptr<SpeechPlanStore *> weak = m_self;
    for (const auto &asset : missing) {
        switch (asset.kind()) {
        case SpeechAsset::Kind::systemEngine: co_await m_modelManager.download(asset.locale()); break;
        case SpeechAsset::Kind::parakeet: co_await m_parakeet.downloadModel(); break;
        case SpeechAsset::Kind::kbWhisper: co_await m_kbWhisper.downloadModel(); break;
        }
        // The store may have been destroyed during the wait. No member may be touched then, not
        // even to lower the flag.
        if (weak.expired())
            co_return;
        recompute();
        // Tested after the recompute, so a model that did arrive is counted even when the rest is
        // cancelled.
        if (m_cancelMissing)
            break;
    }
    isDownloadingMissing = false;
}

void SpeechPlanStore::cancelDownloads()
{
    SORVIN_MAIN_THREAD_ONLY();
    // Set before the downloads are ended, so the loop finds it when its wait returns and starts no
    // further model.
    m_cancelMissing = isDownloadingMissing.get();
    m_parakeet.cancelModelDownload();
    m_kbWhisper.cancelModelDownload();
}

}  // namespace sorvin
