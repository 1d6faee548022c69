#include "cleanup/LocalModelCleanupService.h"

#include "dictation/RaceLatch.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

namespace sorvin {

namespace {

using LoadResult = LocalModelRuntime::LoadResult;

// A budget beyond this is as good as none and would overflow the clock's nanoseconds.
constexpr double kLongestBudgetSeconds = 24 * 3600;

const Logger &cleanupLog()
{
    static const Logger log("cleanup");
    return log;
}

Instant deadlineAfter(double budgetSeconds)
{
    const double s = std::isnan(budgetSeconds) ? 0 : std::clamp(budgetSeconds, 0.0, kLongestBudgetSeconds);
    return Clock::current().now() + seconds(s);
}

// The sampling of every clean-up and mining generation.
LocalGenerationParameters answerParameters(int maxTokens, int draftTokens = 0)
{
    LocalGenerationParameters p;
    p.maxTokens = std::max(maxTokens, 0);
    p.temperature = 0.3f;
    p.topP = 0.8f;
    p.draftTokens = draftTokens;
    return p;
}

double milliseconds(double secondsValue)
{
    return secondsValue * 1000.0;
}

Task<LoadResult> ready(LoadResult result)
{
    co_return result;
}

// One greedy token, so the first real pass never pays for the model's first use.
Status warmUp(LocalModel &model)
{
    Status status = Error::make(QStringLiteral("The model did not run."));
    model.perform([&](LocalModelSession &session) {
        Result<std::vector<int32_t>> input = session.prepareUser(QStringLiteral("ok"));
        if (!input.ok()) {
            status = input.error();
            return;
        }
        LocalGenerationParameters p;
        p.maxTokens = 1;
        p.temperature = 0.0f;
        p.topP = 1.0f;
        auto caches = session.newCaches();
        auto goOn = [] { return true; };
        Result<LocalGeneration> generated = session.generate(std::move(input).value(), *caches, p, goOn);
        status = generated.ok() ? Status::success() : Status(generated.error());
    });
    return status;
}

Task<Status> warmUpOffMain(std::shared_ptr<LocalModel> model)
{
    auto work = runOnWorker([model] { return warmUp(*model); });
    co_return co_await std::move(work);
}

int64_t commonPrefixLength(const std::vector<int32_t> &a, const std::vector<int32_t> &b)
{
    const auto n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < n && a[i] == b[i])
        ++i;
    return int64_t(i);
}

struct ChunkRequest {
    QString prompt;
    QString instructions;
    int tokenLimit = 0;
    Instant deadline;
};

// One generation for a chunk inside the model, with prefix reuse. Off the main thread. Nothing
// when the model could not run or the deadline stopped it.
std::optional<QString> generateChunk(LocalModel &model, PrefixCache &prefix, const ChunkRequest &request)
{
    std::optional<QString> output;
    model.perform([&](LocalModelSession &session) {
        Result<std::vector<int32_t>> prepared = session.prepareUser(request.prompt);
        if (!prepared.ok())
            return;
        const std::vector<int32_t> promptTokens = std::move(prepared).value();
        PrefixCache::Taken taken = prefix.take(request.instructions, promptTokens);

        std::unique_ptr<LocalModelCaches> caches;
        std::vector<int32_t> input;
        int64_t keep = 0;
        if (taken.cache) {
            caches = std::move(taken.cache);
            keep = taken.reused;
            input.assign(promptTokens.begin() + keep, promptTokens.end());
        } else {
            // The instructions alone, as the template renders them, mark the reusable prefix.
            Result<std::vector<int32_t>> head = session.prepareUser(request.instructions + QStringLiteral("\n\n"));
            if (!head.ok())
                return;
            caches = session.newCaches();
            keep = commonPrefixLength(head.value(), promptTokens);
            input = promptTokens;
        }

        bool stopped = false;
        const Instant deadline = request.deadline;
        auto goOn = [&stopped, deadline] {
            if (Clock::current().now() >= deadline) {
                stopped = true;
                return false;
            }
            return true;
        };
        const LocalGenerationParameters params =
            answerParameters(request.tokenLimit, LocalModelCleanupService::draftTokens);
        Result<LocalGeneration> generated = session.generate(std::move(input), *caches, params, goOn);
        if (!generated.ok())
            return;
        prefix.store(std::move(caches), request.instructions,
                     std::vector<int32_t>(promptTokens.begin(), promptTokens.begin() + keep), taken.epoch);
        const LocalGeneration &g = generated.value();
        cleanupLog().info("cleanup pass: %ld prompt tokens (%ld reused), %ld generated, prefill %.*f ms, decode %.*f "
                          "ms%s",
                          long(promptTokens.size()), long(taken.reused), long(g.generatedTokens), 0,
                          milliseconds(g.promptSeconds), 0, milliseconds(g.generateSeconds),
                          stopped ? ", STOPPED at deadline" : "");
        if (!stopped)
            output = g.output;
    });
    return output;
}

}  // namespace

QString answerAfterThinking(const QString &answer)
{
    const QString trimmed = answer.trimmed();
    if (!trimmed.startsWith(QLatin1String("<think>")))
        return trimmed;
    static const QString close = QStringLiteral("</think>");
    const qsizetype end = trimmed.indexOf(close);
    if (end < 0)
        return QString();
    return trimmed.mid(end + close.size()).trimmed();
}

struct LocalModelCleanupService::Impl {
    Impl(LocalModelCleanupService &owner, LocalModelRuntime &runtime, const LanguageRecognizer &recognizer,
         QString downloadBase)
        : owner(owner), runtime(runtime), recognizer(recognizer), downloadBase(std::move(downloadBase))
    {
    }

    LocalModelCleanupService &owner;
    LocalModelRuntime &runtime;
    const LanguageRecognizer &recognizer;
    QString downloadBase;
    std::shared_ptr<LocalModel> container;
    TaskHandle<LoadResult> loadTask;
    // Deletion moves it on: a load begun in an older generation is dropped when it ends.
    uint64_t loadGeneration = 0;
    // Which download the progress callbacks belong to; late ones of an ended download are dropped.
    uint64_t downloadGeneration = 0;
    std::stop_source downloadStop;  // of the running (or last) download
    std::shared_ptr<PrefixCache> prefixCache = std::make_shared<PrefixCache>();
};

QString LocalModelCleanupService::defaultDownloadBase()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Sorvin/MLXModels"));
}

namespace {

// A download is placed file by file, so a cancelled or failed one leaves some files and not
// others: the model counts as downloaded only when everything loading reads is there - the
// config, the tokenizer and every weight file (every shard the index names, when it has one).
bool hasEveryModelFile(const QDir &folder)
{
    for (const char *name : {"config.json", "tokenizer.json"}) {
        if (!QFileInfo(folder.filePath(QLatin1String(name))).isFile())
            return false;
    }
    // Read only when it is a regular file of bounded size: a FIFO there would hold the main
    // thread for good.
    const QFileInfo indexInfo(folder.filePath(QStringLiteral("model.safetensors.index.json")));
    if (indexInfo.exists()) {
        QFile index(indexInfo.filePath());
        if (!indexInfo.isFile() || indexInfo.size() > (qint64(16) << 20) || !index.open(QIODevice::ReadOnly))
            return false;
        const QJsonObject map = QJsonDocument::fromJson(index.readAll()).object().value(u"weight_map").toObject();
        if (map.isEmpty())
            return false;
        for (const QJsonValue &file : map) {
            const QString name = file.toString();
            if (name.isEmpty() || name.contains(u'/') || name.startsWith(u'.') || !QFileInfo(folder.filePath(name)).isFile())
                return false;
        }
        return true;
    }
    // An unreadable or missing folder lists nothing.
    const QStringList entries = folder.entryList(QDir::Files | QDir::NoDotAndDotDot);
    return std::any_of(entries.begin(), entries.end(), [](const QString &name) {
        return QFileInfo(name).suffix() == QLatin1String("safetensors");
    });
}

}  // namespace

LocalModelCleanupService::LocalModelCleanupService(LocalModelRuntime &runtime, const LanguageRecognizer &recognizer,
                                     QString downloadBase)
    : m_impl(std::make_shared<Impl>(*this, runtime, recognizer, std::move(downloadBase)))
{
    refreshIsDownloaded();
}

LocalModelCleanupService::~LocalModelCleanupService()
{
    m_impl->loadTask.cancel();
}

QString LocalModelCleanupService::modelDirectory() const
{
    return m_impl->runtime.localLocation(m_impl->downloadBase, QString::fromLatin1(repositoryId));
}

void LocalModelCleanupService::cancelDownload()
{
    m_impl->downloadStop.request_stop();
}

QString LocalModelCleanupService::downloadHost() const
{
    return m_impl->runtime.downloadHost();
}

void LocalModelCleanupService::refreshIsDownloaded()
{
    const QString path = modelDirectory();
    if (path.isEmpty()) {
        isDownloaded = false;
        return;
    }
    isDownloaded = hasEveryModelFile(QDir(path));
}

Task<void> LocalModelCleanupService::download()
{
    if (downloadProgress.get())
        co_return;
    // The hub keeps files of the listed size: a damaged one could survive a plain download.
    if (damage.get())
        deleteModel();
    lastError = std::nullopt;
    downloadProgress = 0.0;
    const uint64_t generation = ++m_impl->downloadGeneration;
    m_impl->downloadStop = std::stop_source();
    const std::stop_token stop = m_impl->downloadStop.get_token();
    std::weak_ptr<Impl> weak = m_impl;
    auto progress = [weak, generation](double fraction) {
        MainQueue::post([weak, generation, fraction] {
            auto d = weak.lock();
            // A callback that arrives after the download ended must not make it look running again.
            if (!d || d->downloadGeneration != generation || !d->owner.downloadProgress.get())
                return;
            d->owner.downloadProgress = fraction;
        });
    };
    Task<LoadResult> fetching = m_impl->runtime.download(m_impl->downloadBase, QString::fromLatin1(repositoryId),
                                                         QString::fromLatin1(revision), std::move(progress), stop);
    LoadResult loaded = co_await fetching;
    if (loaded.ok()) {
        Status warmed = co_await warmUpOffMain(loaded.value());
        if (!warmed.ok())
            loaded = warmed.error();
    }
    auto d = weak.lock();
    if (!d)
        co_return;
    LocalModelCleanupService &self = d->owner;
    ++d->downloadGeneration;
    if (loaded.ok()) {
        d->container = loaded.value();
        self.residentState = true;
        self.downloadProgress = std::nullopt;
    } else {
        self.downloadProgress = std::nullopt;
        if (!stop.stop_requested())
            self.lastError = QStringLiteral("Could not download the Qwen3 4B model: ") + loaded.error().description;
    }
    self.refreshIsDownloaded();
}

Task<LoadResult> LocalModelCleanupService::load()
{
    Impl &d = *m_impl;
    if (d.container)
        return ready(d.container);
    if (!d.loadTask) {
        std::weak_ptr<Impl> weak = m_impl;
        LocalModelRuntime *runtime = &d.runtime;
        const QString folder = modelDirectory();
        const uint64_t generation = d.loadGeneration;
        d.loadTask = spawn([weak, runtime, folder, generation]() -> Task<LoadResult> {
            runtime->limitBufferCache(bufferCacheLimit);
            LoadResult loaded = co_await runtime->loadFolder(folder);
            if (loaded.ok()) {
                Status warmed = co_await warmUpOffMain(loaded.value());
                if (!warmed.ok())
                    loaded = warmed.error();
            }
            auto impl = weak.lock();
            // Deleted (or gone) meanwhile: the result is dropped and no error is shown.
            if (!impl || impl->loadGeneration != generation)
                co_return Error::make(QStringLiteral("The model was deleted while it was loading."));
            impl->loadTask = {};
            if (!loaded.ok()) {
                impl->owner.lastError =
                    QStringLiteral("Could not load the Qwen3 4B model: ") + loaded.error().description;
                // The folder's long path says nothing the user needs: the file's name does.
                QString reason = loaded.error().description;
                reason.replace(folder + QLatin1Char('/'), QString());
                cleanupLog().error("local model damaged: %s", qPrintable(reason));
                impl->owner.damage = reason;
                co_return loaded;
            }
            impl->owner.damage = std::nullopt;
            impl->container = loaded.value();
            impl->owner.residentState = true;
            co_return loaded;
        });
    }
    return d.loadTask.task();
}

void LocalModelCleanupService::preload()
{
    if (!isDownloaded.get())
        return;
    // The load publishes its own error; nothing waits here.
    Task<LoadResult> loading = load();
    (void)loading;
}

Task<std::shared_ptr<LocalModel>> LocalModelCleanupService::loadedContainer(Instant deadline)
{
    if (m_impl->container)
        co_return m_impl->container;
    if (!isDownloaded.get())
        co_return nullptr;
    Task<LoadResult> loading = load();
    // A load that loses the race goes on and publishes the model for the next pass.
    auto waitForLoad = [loading]() -> Task<std::optional<std::shared_ptr<LocalModel>>> {
        LoadResult loaded = co_await loading;
        if (!loaded.ok())
            co_return std::nullopt;
        co_return loaded.value();
    };
    std::optional<std::shared_ptr<LocalModel>> model =
        co_await raceAgainstDeadline<std::shared_ptr<LocalModel>>(std::move(waitForLoad), deadline);
    co_return model.value_or(nullptr);
}

void LocalModelCleanupService::deleteModel()
{
    Impl &d = *m_impl;
    ++d.loadGeneration;
    d.loadTask.cancel();
    d.loadTask = {};
    d.container.reset();
    residentState = false;
    d.prefixCache->reset();
    damage = std::nullopt;
    // An empty path would name the working folder.
    const QString folder = modelDirectory();
    if (!folder.isEmpty())
        QDir(folder).removeRecursively();
    refreshIsDownloaded();
}

bool LocalModelCleanupService::isLoading() const
{
    return static_cast<bool>(m_impl->loadTask);
}

PrefixCache &LocalModelCleanupService::prefixCache()
{
    return *m_impl->prefixCache;
}

QString LocalModelCleanupService::chunkPrompt(const QString &instructions, const QString &chunk, int wordOffset,
                                       const PromptBuilder &builder)
{
    QString prompt = instructions + QStringLiteral("\n\n");
    if (std::optional<QString> hints = builder.misHearingHints(chunk))
        prompt += *hints + QStringLiteral("\n\n");
    prompt += QStringLiteral("<<<TRANSCRIPT\n");
    prompt += builder.annotatePauses(chunk, wordOffset);
    prompt += QStringLiteral("\nTRANSCRIPT>>>\n");
    const QStringList fillers = PromptBuilder::wordsPresent(PromptBuilder::fillerWords(), chunk);
    if (!fillers.isEmpty()) {
        prompt += QStringLiteral(" It contains these likely filler words — delete each one unless it carries real "
                                 "meaning here: ") +
                  fillers.join(QStringLiteral(", ")) + QLatin1Char('.');
    }
    prompt += QStringLiteral("\n\nNow reply with the rewritten transcript and nothing else.");
    return prompt;
}

Task<CleanupResult> LocalModelCleanupService::clean(QString text, PromptBuilder builder, double budgetSeconds)
{
    const QStringList chunks = PromptBuilder::chunks(text);
    if (chunks.isEmpty())
        co_return CleanupResult{text, false};
    const Instant deadline = deadlineAfter(budgetSeconds);
    const QString instructions = builder.singlePrompt();
    std::shared_ptr<PrefixCache> prefix = m_impl->prefixCache;
    const LanguageRecognizer *recognizer = &m_impl->recognizer;
    const bool english = builder.outputLanguage == OutputLanguage::english;

    std::shared_ptr<LocalModel> model = co_await loadedContainer(deadline);
    if (!model)
        co_return CleanupResult{text, false};

    QStringList pieces;
    bool cleanedAny = false;
    bool incomplete = false;
    for (qsizetype k = 0; k < chunks.size(); ++k) {
        const QString &chunk = chunks[k];
        if (Clock::current().now() >= deadline) {
            pieces << chunk;
            incomplete = true;
            continue;
        }
        ChunkRequest request{chunkPrompt(instructions, chunk, int(k) * PromptBuilder::kChunkWords, builder),
                             instructions, chunkTokenLimit(chunk), deadline};
        auto generateAndCheck = [model, prefix, request, chunk, recognizer,
                                 english]() -> Task<std::optional<QString>> {
            auto work = runOnWorker([model, prefix, request] { return generateChunk(*model, *prefix, request); });
            std::optional<QString> answer = co_await std::move(work);
            if (!answer)
                co_return std::nullopt;
            const QString reply = PromptBuilder::stripPauseMarks(answerAfterThinking(*answer));
            const bool accepted = english ? isAcceptableTranslation(reply, chunk, *recognizer)
                                          : isAcceptableCleanup(reply, chunk);
            if (!accepted)
                co_return std::nullopt;
            co_return reply;
        };
        std::optional<QString> cleaned =
            co_await raceAgainstDeadline<QString>(std::move(generateAndCheck), deadline);
        if (cleaned) {
            pieces << *cleaned;
            cleanedAny = true;
        } else {
            pieces << chunk;
            incomplete = true;
        }
    }

    co_return assembleCleanup(pieces, cleanedAny, incomplete, text, builder);
}

bool LocalModelCleanupService::isResident() const
{
    return residentState.get();
}

Task<std::optional<QString>> LocalModelCleanupService::complete(QString prompt, int maxTokens,
                                                         std::function<bool()> isAborted)
{
    std::shared_ptr<LocalModel> model = m_impl->container;
    if (!model)
        co_return std::nullopt;
    auto work = runOnWorker([model, prompt, maxTokens, isAborted]() -> std::optional<QString> {
        std::optional<QString> answer;
        model->perform([&](LocalModelSession &session) {
            Result<std::vector<int32_t>> input = session.prepareUser(prompt);
            if (!input.ok())
                return;
            const long promptTokens = long(input.value().size());
            auto caches = session.newCaches();
            bool aborted = false;
            auto goOn = [&aborted, &isAborted] {
                if (isAborted && isAborted()) {
                    aborted = true;
                    return false;
                }
                return true;
            };
            Result<LocalGeneration> generated =
                session.generate(std::move(input).value(), *caches, answerParameters(maxTokens), goOn);
            if (!generated.ok())
                return;
            const LocalGeneration &g = generated.value();
            cleanupLog().info("mining pass: %ld prompt tokens, %ld generated, prefill %.*f ms, decode %.*f ms%s",
                              promptTokens, long(g.generatedTokens), 0, milliseconds(g.promptSeconds), 0,
                              milliseconds(g.generateSeconds), aborted ? ", STOPPED" : "");
            if (!aborted)
                answer = g.output;
        });
        return answer;
    });
    std::optional<QString> answer = co_await std::move(work);
    if (!answer)
        co_return std::nullopt;
    co_return answerAfterThinking(*answer);
}

}  // namespace sorvin
