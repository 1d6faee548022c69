#pragma once

#include "cleanup/CleanupEngine.h"
#include "cleanup/PromptBuilder.h"
#include "platform/Published.h"
#include "platform/Task.h"
#include "stores/MiningModel.h"

#include <QString>

#include <memory>
#include <optional>

namespace sorvin {

class LocalModelRuntime;

// The local language model (Qwen3 4B, 4-bit) that cleans transcripts up and answers term-mining
// questions: its files, one shared load, residency. Main thread only.
class MlxCleanupService : public ObservableObject, public MiningModel {
public:
    explicit MlxCleanupService(LocalModelRuntime &runtime);
    ~MlxCleanupService() override;
    MlxCleanupService(const MlxCleanupService &) = delete;
    MlxCleanupService &operator=(const MlxCleanupService &) = delete;

    Published<bool> isDownloaded{false, this};
    Published<std::optional<double>> downloadProgress{std::nullopt, this};
    Published<std::optional<QString>> lastError{std::nullopt, this};
    Published<bool> residentState{false, this};

    void refreshIsDownloaded();
    Task<void> download();
    void preload();
    void deleteModel();

    // Cleans `text` within `budgetSeconds`; never fails (the raw text comes back on any failure).
    Task<CleanupResult> clean(QString text, PromptBuilder builder, double budgetSeconds);

    bool isResident() const override;
    Task<std::optional<QString>> complete(QString prompt, int maxTokens, std::function<bool()> isAborted) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace sorvin
