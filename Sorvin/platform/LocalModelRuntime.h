#pragma once

// The on-device language-model runtime the local clean-up model runs on: loading a model from its
// folder, bringing its files from the model hub, and generating inside the loaded model. Failures
// are values.

#include "platform/DownloadProgress.h"
#include "platform/ModelPasses.h"
#include "platform/Result.h"
#include "platform/Task.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace sorvin {

// The per-layer key/value caches of one generation. Whoever holds them may extend them by
// generating; they are used by one thread at a time.
class LocalModelCaches {
public:
    virtual ~LocalModelCaches() = default;
    virtual int layerCount() const = 0;
    // Positions held by a layer.
    virtual int64_t offset(int layer) const = 0;
    virtual bool isTrimmable(int layer) const = 0;
    // Removes the last n positions of a layer; returns how many went.
    virtual int64_t trim(int layer, int64_t n) = 0;
};

struct LocalGenerationParameters {
    std::optional<int> maxTokens;
    std::optional<int> maxKVSize;
    std::optional<int> kvBits;  // key/value quantisation; absent: none
    int kvGroupSize = 64;
    int quantizedKVStart = 0;
    float temperature = 0.6f;
    float topP = 1.0f;
    std::optional<float> repetitionPenalty;
    int repetitionContextSize = 20;
    std::optional<int> prefillStepSize;  // absent: the runtime's default (512)
    // Drafts of up to this many tokens per model pass, looked up in the input where the answer
    // repeats it and verified so the answer is distributed as without them (0: none).
    int draftTokens = 0;
    // Where drafts are looked up; empty: the input.
    std::vector<int32_t> draftSource;
};

struct LocalGeneration {
    QString output;
    int64_t generatedTokens = 0;
    double promptSeconds = 0;    // prefill
    double generateSeconds = 0;  // decode
    int64_t decodeSteps = 0;     // model passes after the prefill
    int64_t draftedTokens = 0;   // draft tokens verified in them
    int64_t acceptedTokens = 0;  // and accepted
};

// What a closure run by a loaded model sees. Used on the closure's thread only.
class LocalModelSession {
public:
    virtual ~LocalModelSession() = default;
    // One user message rendered by the chat template with thinking disabled, as token ids.
    virtual Result<std::vector<int32_t>> prepareUser(const QString &text) = 0;
    virtual std::unique_ptr<LocalModelCaches> newCaches() = 0;
    // Makes a token iterator over `input` (prefilled from the caches' offset) and runs the
    // generation loop. `goOn` is asked after every generated token; false stops the loop.
    virtual Result<LocalGeneration> generate(std::vector<int32_t> input, LocalModelCaches &caches,
                                             const LocalGenerationParameters &params,
                                             const std::function<bool()> &goOn) = 0;
    // Runs `tokens` into the caches at their offset, computing nothing else.
    virtual Status prefill(const std::vector<int32_t> &tokens, LocalModelCaches &caches)
    {
        (void)tokens;
        (void)caches;
        return Error::make(QStringLiteral("This model cannot prefill on its own."));
    }
};

// A loaded model. `perform` runs closures one at a time and blocks its caller until the closure
// has run, so it is called off the main thread.
class LocalModel {
public:
    virtual ~LocalModel() = default;
    virtual void perform(const std::function<void(LocalModelSession &)> &body) = 0;
    // Blocks while compute runs that must not wait for the model (a speech stream's windows);
    // work that can wait calls it between its steps.
    virtual void waitForForegroundIdle() {}
    // The memory the model holds for as long as it is loaded (its weights), where the runtime can
    // tell; absent otherwise.
    virtual std::optional<std::int64_t> memoryBytes() const { return std::nullopt; }
};

class LocalModelRuntime {
public:
    using LoadResult = Result<std::shared_ptr<LocalModel>>;

    virtual ~LocalModelRuntime() = default;

    // The hub client's folder for a repository under a download base.
    virtual QString localLocation(const QString &downloadBase, const QString &repositoryId) const = 0;
    // Bounds the runtime's buffer cache (bytes kept for reuse between computations).
    virtual void limitBufferCache(std::size_t bytes) = 0;
    // Reads the model from a folder; never touches the network. The work runs off the main thread.
    virtual Task<LoadResult> loadFolder(QString folder) = 0;
    // Brings the repository's weights, configuration and tokenizer into its local location, then
    // loads the model from there. `progress` (how far, of how many bytes) may be called on any thread. A stop
    // through `stop` ends the transfer, which then fails.
    virtual Task<LoadResult> download(QString downloadBase, QString repositoryId, QString revision,
                                      DownloadProgressHandler progress, std::stop_token stop) = 0;
    // The host the model's files come from ("huggingface.co"), as the user may have set it.
    virtual QString downloadHost() const = 0;
};

}  // namespace sorvin
