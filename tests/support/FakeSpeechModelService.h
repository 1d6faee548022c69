#pragma once

#include "speech/SpeechPlanStore.h"

#include <vector>

namespace sorvin::test {

// A downloadable model's service: the test decides what is on disk and how a download ends.
class FakeSpeechModelService final : public SpeechModelStatusSource {
public:
    Published<bool> isDownloaded{false};
    Published<std::optional<double>> downloadProgress{std::nullopt};
    Published<std::optional<QString>> damage{std::nullopt};
    bool onDisk = false;        // what a re-check finds
    bool downloadSucceeds = true;
    int downloads = 0;
    int rechecks = 0;
    int cancels = 0;
    int statusReads = 0;  // how often a plan asked whether the model is there
    QString name;
    std::vector<QString> *order = nullptr;

    Published<bool> &modelDownloaded() override
    {
        ++statusReads;
        return isDownloaded;
    }
    const Published<std::optional<double>> &modelDownloadProgress() const override { return downloadProgress; }
    Published<std::optional<QString>> &modelDamage() override { return damage; }
    void recheckModelOnDisk() override
    {
        ++rechecks;
        isDownloaded = onDisk;
    }

    // Runs until the test calls completeDownload().
    Task<void> downloadModel() override
    {
        if (downloadProgress.get())
            co_return;
        ++downloads;
        if (order)
            order->push_back(name);
        downloadProgress = 0.0;
        m_pending = Continuation<int>();
        co_await m_pending;
        downloadProgress = std::nullopt;
        if (downloadSucceeds && !std::exchange(m_cancelled, false))
            onDisk = true;
        isDownloaded = onDisk;
    }
    bool isDownloadRunning() const { return downloadProgress.get().has_value(); }
    void completeDownload() { m_pending.resume(0); }
    void cancelModelDownload() override
    {
        ++cancels;
        if (!isDownloadRunning())
            return;
        m_cancelled = true;
        completeDownload();
    }

private:
    Continuation<int> m_pending;
    bool m_cancelled = false;
};

}  // namespace sorvin::test
