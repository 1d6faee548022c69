#pragma once

#include "cleanup/CleanupEngine.h"
#include "cleanup/PrefixCache.h"
#include "cleanup/PromptBuilder.h"
#include "platform/Clock.h"
#include "platform/LanguageRecognizer.h"
#include "platform/LocalModelRuntime.h"
#include "platform/Published.h"
#include "platform/Task.h"
#include "stores/MiningModel.h"

#include <QString>

#include <cstddef>
#include <memory>
#include <optional>

namespace sorvin {

// The local language model (Qwen3 4B, 4-bit) that cleans transcripts up and answers term-mining
// questions: its files, one shared load, residency. Main thread only.
class LocalModelCleanupService : public ObservableObject, public MiningModel {
public:
    static constexpr const char *repositoryId = "mlx-community/Qwen3-4B-4bit";
    static constexpr const char *revision = "main";
    static constexpr std::size_t bufferCacheLimit = 32u * 1024 * 1024;
    // A clean-up mostly repeats its transcript: the clean pass verifies drafts of up to this many
    // tokens from it per model pass.
    static constexpr int draftTokens = 6;
    // Prompts are prefilled in passes of this many positions at multiples of it, and the prefix
    // cache reuses whole such blocks: a pass's sums depend on how many tokens it holds, so a
    // position's keys and values are then the same however much of a prompt was in the cache.
    static constexpr int prefillBlock = 8;
    // Both stay below the passes whose sums depend on what else they hold: that is what keeps an
    // answer the same however much of its prompt was filled ahead or found in the cache.
    static_assert(draftTokens + 1 < kPassIndependenceLimit, "a verify pass holds the draft and the token before it");
    static_assert(prefillBlock < kPassIndependenceLimit);

    // <XDG data>/Sorvin/MLXModels
    static QString defaultDownloadBase();

    // The translation guard asks `recognizer` for the language of an English answer.
    LocalModelCleanupService(LocalModelRuntime &runtime, const LanguageRecognizer &recognizer,
                      QString downloadBase = defaultDownloadBase());
    ~LocalModelCleanupService() override;
    LocalModelCleanupService(const LocalModelCleanupService &) = delete;
    LocalModelCleanupService &operator=(const LocalModelCleanupService &) = delete;

    Published<bool> isDownloaded{false, this};
    Published<std::optional<double>> downloadProgress{std::nullopt, this};
    // The bytes listed for the files the running download fetches, once its listing is in.
    Published<std::optional<std::int64_t>> downloadSize{std::nullopt, this};
    Published<std::optional<QString>> lastError{std::nullopt, this};
    Published<bool> residentState{false, this};
    // Why the model on disk cannot be loaded, once a load failed (the folder's path left out);
    // absent otherwise. Cleared by a load that succeeds, a download and deletion.
    Published<std::optional<QString>> damage{std::nullopt, this};
    // The memory the model takes while it is loaded: what the loaded model says it holds, else
    // (not loaded yet) its weight files' size; absent while it is not downloaded.
    Published<std::optional<std::int64_t>> memoryUse{std::nullopt, this};

    // <download base>/models/mlx-community/Qwen3-4B-4bit
    QString modelDirectory() const;
    void refreshIsDownloaded();
    // Never fails: an error ends up in `lastError`. A damaged model's folder is removed first, so
    // that every file is fetched again.
    Task<void> download();
    // Ends a running download's transfer; it then ends with no error shown.
    void cancelDownload();
    // The host the model comes from, as the user may have set it ("huggingface.co").
    QString downloadHost() const;
    // The one shared load from the model folder (with warm-up); a load cut short by deleteModel
    // yields an error and publishes nothing.
    Task<LocalModelRuntime::LoadResult> load();
    void preload();
    // The resident model, waiting for a load at most until `deadline`; never starts a download.
    Task<std::shared_ptr<LocalModel>> loadedContainer(Instant deadline);
    void deleteModel();
    bool isLoading() const;

    // Cleans `text` within `budgetSeconds`; never fails (the raw text comes back on any failure).
    Task<CleanupResult> clean(QString text, PromptBuilder builder, double budgetSeconds);
    // The one user message sent to the model for a chunk.
    static QString chunkPrompt(const QString &instructions, const QString &chunk, int wordOffset,
                               const PromptBuilder &builder);
    // While the user speaks: the first chunk's prompt as far as the words that will not change any
    // more (`settledText`) take it, run into the prefix cache on a worker, in short steps taken
    // only while no speech compute runs; a pass later prefills only what differs from it. Only
    // with the model resident; the next `clean` (or a later call) ends it.
    void prefillAhead(const QString &settledText, const PromptBuilder &builder);
    // The text prefillAhead renders: the first chunk's prompt through its settled words.
    static QString promptStartAhead(const QString &settledText, const PromptBuilder &builder);
    bool isFillingAhead() const;
    PrefixCache &prefixCache();

    bool isResident() const override;
    Task<std::optional<QString>> complete(QString prompt, int maxTokens, std::function<bool()> isAborted) override;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

// An answer with a leading thinking block reduced to what follows it; an unclosed block gives
// the empty text.
QString answerAfterThinking(const QString &answer);

}  // namespace sorvin
