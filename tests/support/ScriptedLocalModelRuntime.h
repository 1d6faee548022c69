#pragma once

// A local-model runtime whose loads, downloads and generations the test scripts. Its "tokenizer"
// turns a user message into one token per UTF-16 unit between an opening and a closing token, so
// prompts that share leading text share leading tokens, as the chat template's do. Loads can be
// held until the test releases them; a generation can be held on a worker thread until released.

#include "platform/LocalModelRuntime.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sorvin::test {

class ScriptedCaches final : public LocalModelCaches {
public:
    explicit ScriptedCaches(int layers) : offsets(std::size_t(layers), 0), trimmable(std::size_t(layers), true) {}

    int layerCount() const override { return int(offsets.size()); }
    int64_t offset(int layer) const override { return offsets.at(std::size_t(layer)); }
    bool isTrimmable(int layer) const override { return trimmable.at(std::size_t(layer)); }
    int64_t trim(int layer, int64_t n) override;

    std::vector<int64_t> offsets;
    std::vector<bool> trimmable;
    // Trims of this layer remove one position fewer than asked (a cache that cannot be cut exactly).
    int shortTrimLayer = -1;
};

// What one generation was asked.
struct ScriptedGenerationCall {
    QString prompt;                 // the first message prepared in the closure
    std::vector<int32_t> input;     // the tokens handed to the iterator
    int64_t startOffset = 0;        // the caches' offset before prefill
    LocalGenerationParameters params;
};

struct ScriptedReply {
    QString text = QStringLiteral("ok");
    int tokens = -1;            // generated tokens; -1: one per word of `text`
    bool fail = false;          // the iterator cannot be made
    bool hold = false;          // wait on the worker until releaseHeld()
};

class ScriptedLocalModel final : public LocalModel {
public:
    static constexpr int32_t openToken = 100000;
    static constexpr int32_t closeToken = 100001;
    static std::vector<int32_t> tokenize(const QString &text);

    void perform(const std::function<void(LocalModelSession &)> &body) override;
    std::optional<std::int64_t> memoryBytes() const override { return memory; }

    // What the model says it holds (absent: it cannot tell).
    std::optional<std::int64_t> memory;
    // Decides each generation's reply; the warm-up (one token at temperature 0) too.
    std::function<ScriptedReply(const ScriptedGenerationCall &)> script;
    int layers = 3;
    bool failPrepare = false;
    // Layer made untrimmable in every fresh cache set (-1: none).
    int untrimmableLayer = -1;

    std::vector<ScriptedGenerationCall> calls() const;
    // Positions run into caches by prefill alone.
    std::atomic<int64_t> prefilledTokens{0};
    bool isHolding() const { return m_holding.load(); }
    void releaseHeld();

private:
    friend class ScriptedLocalSession;
    ScriptedReply replyFor(const ScriptedGenerationCall &call);
    void waitIfHeld(const ScriptedReply &reply);

    std::mutex m_performLock;
    mutable std::mutex m_lock;
    std::condition_variable m_released;
    bool m_release = false;
    std::atomic<bool> m_holding{false};
    std::vector<ScriptedGenerationCall> m_calls;
};

class ScriptedLocalModelRuntime final : public LocalModelRuntime {
public:
    QString localLocation(const QString &downloadBase, const QString &repositoryId) const override;
    void limitBufferCache(std::size_t bytes) override { bufferCacheLimits.push_back(bytes); }
    Task<LoadResult> loadFolder(QString folder) override;
    Task<LoadResult> download(QString downloadBase, QString repositoryId, QString revision,
                              DownloadProgressHandler progress, std::stop_token stop) override;
    QString downloadHost() const override { return host; }

    // The model the next load or download yields (a fresh one when none is set).
    std::shared_ptr<ScriptedLocalModel> nextModel;
    std::optional<QString> loadError;      // loads fail with this description
    std::optional<QString> downloadError;  // downloads fail with this description
    QString host = QStringLiteral("huggingface.co");
    bool holdLoads = false;
    bool holdDownloads = false;
    std::vector<DownloadProgress> downloadProgressSteps{0.25, 0.5, 1.0};
    // Files a successful download writes into the model folder.
    QStringList downloadedFiles{QStringLiteral("config.json"), QStringLiteral("tokenizer.json"), QStringLiteral("model.safetensors")};

    int loadCount = 0;
    int downloadCount = 0;
    std::vector<QString> loadedFolders;
    std::vector<std::size_t> bufferCacheLimits;
    DownloadProgressHandler lastProgress;

    std::size_t heldCount() const { return m_held.size(); }
    // Lets the i-th held load or download finish with the scripted outcome.
    void release(std::size_t i = 0);

    static void writeFiles(const QString &folder, const QStringList &names);

private:
    LoadResult outcome(bool isDownload);

    struct Held {
        Continuation<bool> gate;
        bool released = false;
    };
    std::vector<std::shared_ptr<Held>> m_held;
};

}  // namespace sorvin::test
