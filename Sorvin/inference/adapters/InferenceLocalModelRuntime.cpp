/*
 * Puts the inference library behind the app's local model interfaces. A model folder, given
 * directly or fetched from the hub first, is loaded on a worker thread and wrapped as a
 * RuntimeModel. All work on the model then goes through perform, which lends a RuntimeSession to
 * the caller's function. The session prepares tokens, makes caches, and prefills or generates with
 * them; the caches carry the state from one call to the next.
 */
#include "inference/adapters/InferenceLocalModelRuntime.h"

#include "inference/core/ForegroundCompute.h"
#include "inference/hub/HubClient.h"
#include "inference/lm/ModelContainer.h"

#include <QDir>
#include <QStringList>

namespace sorvin {

namespace {

namespace lm = inference::lm;

// Wraps one library cache per layer. The vector is open to RuntimeSession, which passes it whole
// to the model, while callers see only the per-layer view. Layers count from 0, and at() throws
// std::out_of_range for an index beyond the last.
struct RuntimeCaches final : LocalModelCaches {
    explicit RuntimeCaches(std::vector<lm::KVCache> c) : caches(std::move(c)) {}

    int layerCount() const override { return int(caches.size()); }
    int64_t offset(int layer) const override { return caches.at(std::size_t(layer)).offset(); }
    bool isTrimmable(int layer) const override { return caches.at(std::size_t(layer)).isTrimmable(); }
    int64_t trim(int layer, int64_t n) override { return caches.at(std::size_t(layer)).trim(n); }

    std::vector<lm::KVCache> caches;
};

// Copies the app's settings field by field, so a setting added to one struct has no effect until
// it is added here too.
lm::GenerateParameters runtimeParameters(const LocalGenerationParameters &p)
{
    lm::GenerateParameters r;
    r.maxTokens = p.maxTokens;
    r.maxKVSize = p.maxKVSize;
    r.kvBits = p.kvBits;
    r.kvGroupSize = p.kvGroupSize;
    r.quantizedKVStart = p.quantizedKVStart;
    r.temperature = p.temperature;
    r.topP = p.topP;
    r.repetitionPenalty = p.repetitionPenalty;
    r.repetitionContextSize = p.repetitionContextSize;
    // Copied only when set; otherwise the library's own default step size stays in force.
    if (p.prefillStepSize)
        r.prefillStepSize = *p.prefillStepSize;
    r.draftTokens = p.draftTokens;
    r.draftSource = p.draftSource;
    return r;
}

// Borrows the model context for the length of one perform call and owns nothing, so neither the
// session nor a reference to it may be kept afterwards.
class RuntimeSession final : public LocalModelSession {
public:
    explicit RuntimeSession(lm::ModelContext &context) : m_context(context) {}

    Result<std::vector<int32_t>> prepareUser(const QString &text) override
    {
        lm::LMInput input = m_context.prepareUser(text.toStdString(), false);
        // No tokens at all is reported as an error here, so a successful result holds at least one
        // token.
        if (input.tokens.empty())
            return Error::make(QStringLiteral("The prompt could not be prepared for the model."));
        return std::move(input.tokens);
    }

    std::unique_ptr<LocalModelCaches> newCaches() override
    {
        return std::make_unique<RuntimeCaches>(m_context.newCaches());
    }

    // Builds an iterator over the input and the caller's caches, then runs it until the library
    // finishes or goOn returns false. A failure in either step is returned as the error. The
    // caches are used in place and not copied, so the caller must keep them alive throughout.
    Result<LocalGeneration> generate(std::vector<int32_t> input, LocalModelCaches &caches,
                                     const LocalGenerationParameters &params,
                                     const std::function<bool()> &goOn) override
    {
        // The library needs the concrete cache vector, which the interface does not offer. Caches
        // of another implementation end in an error instead of a bad cast.
        auto *own = dynamic_cast<RuntimeCaches *>(&caches);
        if (!own)
            return Error::make(QStringLiteral("The key/value caches do not belong to this model."));
        lm::GenerateParameters p = runtimeParameters(params);
        // Drafts only as long as this machine's verify passes make them pay.
        if (p.draftTokens > 0)
            p.passCosts = m_context.model.passCosts(p.draftTokens + 1);
        Result<lm::TokenIterator> iterator = m_context.makeIterator(std::move(input), own->caches, p);
        if (!iterator.ok())
            return iterator.error();
        // Holds goOn by reference, which is enough because it is used only inside this generate
        // call.
        auto didGenerate = [&goOn](const std::vector<int32_t> &) {
            return goOn() ? lm::GenerateDisposition::more : lm::GenerateDisposition::stop;
        };
        Result<lm::GenerateResult> result = m_context.generate(iterator.value(), p, didGenerate);
        if (!result.ok())
            return result.error();
        const lm::GenerateResult &g = result.value();
        return LocalGeneration{QString::fromStdString(g.output), int64_t(g.tokens.size()), g.promptTime,
                               g.generateTime, g.decodeSteps, g.draftedTokens, g.acceptedTokens};
    }

    // Runs tokens through the model into the caches without producing text, so that a later
    // generate with the same caches can build on them.
    Status prefill(const std::vector<int32_t> &tokens, LocalModelCaches &caches) override
    {
        auto *own = dynamic_cast<RuntimeCaches *>(&caches);
        if (!own)
            return Error::make(QStringLiteral("The key/value caches do not belong to this model."));
        // Nothing to feed counts as success and leaves the caches untouched. The caches' type is
        // checked first, so foreign caches fail even with no tokens.
        if (tokens.empty())
            return Status::success();
        return m_context.model.forward(tokens.data(), int64_t(tokens.size()), own->caches, nullptr);
    }

private:
    lm::ModelContext &m_context;
};

class RuntimeModel final : public LocalModel {
public:
    explicit RuntimeModel(std::shared_ptr<lm::ModelContainer> container) : m_container(std::move(container)) {}

    // The session is created inside the container's callback and destroyed when body returns.
    // Results that must outlive the call have to be copied or moved out by body.
    void perform(const std::function<void(LocalModelSession &)> &body) override
    {
        m_container->perform([&body](lm::ModelContext &context) {
            RuntimeSession session(context);
            body(session);
        });
    }

    void waitForForegroundIdle() override { inference::ForegroundCompute::waitUntilIdle(); }
    std::optional<std::int64_t> memoryBytes() const override { return m_container->memoryBytes(); }

private:
    std::shared_ptr<lm::ModelContainer> m_container;
};

// The preset's end tokens, the folder given: loading never goes to the network.
lm::ModelConfiguration folderConfiguration(const QString &folder)
{
    lm::ModelConfiguration configuration = lm::ModelConfiguration::qwen3_4b_4bit();
    configuration.directory = folder.toStdString();
    return configuration;
}

Task<LocalModelRuntime::LoadResult> loadOffMain(QString folder)
{
    // The configuration is built in the capture, before the worker starts, so the worker has its
    // own copy and does not touch the folder argument.
    auto work = runOnWorker([configuration = folderConfiguration(folder)] {
        return lm::ModelContainer::load(configuration);
    });
    Result<std::shared_ptr<lm::ModelContainer>> loaded = co_await std::move(work);
    if (!loaded.ok())
        co_return loaded.error();
    // The container is moved out of the result into the RuntimeModel, which shares its ownership
    // for as long as the model lives.
    co_return std::shared_ptr<LocalModel>(std::make_shared<RuntimeModel>(std::move(loaded).value()));
}

}  // namespace

InferenceLocalModelRuntime::InferenceLocalModelRuntime(QUrl hubEndpoint)
    : m_endpoint(hubEndpoint.isEmpty() ? inference::hub::HubClient::defaultEndpoint() : std::move(hubEndpoint))
{
}

// Computes the path without checking that anything is there: base /data and repository a/b give
// /data/models/a/b. An id the hub rejects gives an empty string, which callers must tell apart
// from a path.
QString InferenceLocalModelRuntime::localLocation(const QString &downloadBase, const QString &repositoryId) const
{
    // The hub client's layout, without making a client (and its network manager) for a path.
    if (!inference::hub::isValidRepoId(repositoryId))
        return {};
    return QDir(downloadBase).filePath(QStringLiteral("models/") + repositoryId);
}

void InferenceLocalModelRuntime::limitBufferCache(std::size_t bytes)
{
    // The runtime reuses only the model's own step buffers (sized by the prefill step) and keeps
    // no cache of freed buffers, so the bound holds already; it is kept for the record.
    m_bufferCacheLimit = bytes;
}

Task<LocalModelRuntime::LoadResult> InferenceLocalModelRuntime::loadFolder(QString folder)
{
    return loadOffMain(std::move(folder));
}

// Fetches the listed files, then loads the resulting folder just as loadFolder does. A failed
// fetch returns its error and no load is tried. The client is a local of the coroutine, so it
// stays alive while the snapshot is awaited. The stop token goes to the snapshot alone; the load
// that follows does not look at it.
Task<LocalModelRuntime::LoadResult> InferenceLocalModelRuntime::download(QString downloadBase, QString repositoryId,
                                                                         QString revision,
                                                                         DownloadProgressHandler progress,
                                                                         std::stop_token stop)
{
    inference::hub::HubClient client(downloadBase, hubEndpoint());
    // What the model reads, and no more: a listing may name anything else.
    const QStringList globs{QStringLiteral("config.json"), QStringLiteral("tokenizer.json"),
                            QStringLiteral("tokenizer_config.json"), QStringLiteral("model.safetensors.index.json"),
                            QStringLiteral("model*.safetensors")};
    Result<QString> folder = co_await client.snapshot(repositoryId, revision, globs, std::move(progress), stop);
    if (!folder.ok())
        co_return folder.error();
    co_return co_await loadOffMain(folder.value());
}

}  // namespace sorvin
