/*
 * Runs clean-up on a language model held in memory and manages that model's files, download, load
 * and deletion. A clean pass gets the model, loading it if needed, builds one prompt per chunk,
 * generates on a worker and checks each answer with the guards shared with the system-model pass.
 * A prefix cache carries the computed start of one prompt over to the next; while the user speaks,
 * a worker fills it ahead, and a clean pass first tells that worker to stop. Published state
 * changes on the main thread, while workers hold shared pointers to what they use. Generation
 * counters drop results and progress steps that arrive too late.
 */
#include "cleanup/LocalModelCleanupService.h"

#include "cleanup/CleanupDeadline.h"
#include "dictation/RaceLatch.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <mutex>
#include <cmath>

namespace sorvin {

namespace {

using LoadResult = LocalModelRuntime::LoadResult;

const Logger &cleanupLog()
{
    static const Logger log("cleanup");
    return log;
}

// The sampling of every clean-up and mining generation.
LocalGenerationParameters answerParameters(int maxTokens, int draftTokens = 0)
{
    LocalGenerationParameters p;
    p.maxTokens = std::max(maxTokens, 0);
    p.temperature = 0.3f;
    p.topP = 0.8f;
    // Only generateChunk asks for drafts and supplies their source; complete leaves this at zero.
    p.draftTokens = draftTokens;
    return p;
}

double milliseconds(double secondsValue)
{
    return secondsValue * 1000.0;
}

// Wraps a result already at hand as a task, so load returns the same type whether or not there is
// anything to load.
Task<LoadResult> ready(LoadResult result)
{
    co_return result;
}

// One greedy token, so the first real pass never pays for the model's first use.
Status warmUp(LocalModel &model)
{
    // Stands as the answer should perform return without having run the lambda.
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
        // Caches of its own, dropped at the end, so the warm-up leaves no trace in the prefix
        // cache.
        auto caches = session.newCaches();
        auto goOn = [] { return true; };
        Result<LocalGeneration> generated = session.generate(std::move(input).value(), *caches, p, goOn);
        status = generated.ok() ? Status::success() : Status(generated.error());
    });
    return status;
}

Task<Status> warmUpOffMain(std::shared_ptr<LocalModel> model)
{
    // The worker holds its own share of the model, which therefore lives until the work ends,
    // whoever else lets go of it.
    auto work = runOnWorker([model] { return warmUp(*model); });
    co_return co_await std::move(work);
}

int64_t commonPrefixLength(const std::vector<int32_t> &a, const std::vector<int32_t> &b)
{
    // {5, 7, 9} and {5, 7, 2, 4} share 2 tokens; an empty list shares none.
    const auto n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < n && a[i] == b[i])
        ++i;
    return int64_t(i);
}

// All that a worker needs for one chunk, held by value so that it reads nothing from the service.
// The instructions go along separately because they are the key into the prefix cache.
struct ChunkRequest {
    QString prompt;
    QString instructions;
    int tokenLimit = 0;
    Instant deadline;
};

// The prompt tokens the instructions alone render to, as the template renders them: the start
// every pass with these instructions shares.
Result<int64_t> instructionPrefixLength(LocalModelSession &session, const QString &instructions,
                                        const std::vector<int32_t> &promptTokens)
{
    // The blank line must be the one promptThroughChunk puts after the instructions. Rendered
    // alone, the text also gets the template's end, so the comparison with the full prompt stops
    // at the first token that differs. The result is never larger than the prompt's token count
    // and can serve as an offset into it.
    Result<std::vector<int32_t>> head = session.prepareUser(instructions + QStringLiteral("\n\n"));
    if (!head.ok())
        return head.error();
    return commonPrefixLength(head.value(), promptTokens);
}

// One generation for a chunk inside the model, with prefix reuse. Off the main thread. Nothing
// when the model could not run or the deadline stopped it. However much of the prompt the cache
// held, the answer is the same: drafts come from the prompt after its instructions.
std::optional<QString> generateChunk(LocalModel &model, PrefixCache &prefix, const ChunkRequest &request)
{
    std::optional<QString> output;
    model.perform([&](LocalModelSession &session) {
        Result<std::vector<int32_t>> prepared = session.prepareUser(request.prompt);
        if (!prepared.ok())
            return;
        const std::vector<int32_t> promptTokens = std::move(prepared).value();
        constexpr int64_t block = LocalModelCleanupService::prefillBlock;
        // A fitting cache arrives as a unique_ptr and belongs to this pass until store; a return
        // before that frees it.
        PrefixCache::Taken taken = prefix.take(request.instructions, promptTokens, block);
        Result<int64_t> instructionTokens = instructionPrefixLength(session, request.instructions, promptTokens);
        if (!instructionTokens.ok())
            return;
        // Rounded down to whole blocks: with a block of 8, 21 instruction tokens keep 16. What
        // follows the instructions changes with the chunk, so it is not kept.
        const int64_t keep = instructionTokens.value() / block * block;

        std::unique_ptr<LocalModelCaches> caches;
        std::vector<int32_t> input;
        if (taken.cache) {
            caches = std::move(taken.cache);
            // Only the tokens after the reused ones are run, as the cache already stands for those
            // before.
            input.assign(promptTokens.begin() + taken.reused, promptTokens.end());
        } else {
            caches = session.newCaches();
            input = promptTokens;
        }

        bool stopped = false;
        const Instant deadline = request.deadline;
        // The flag is what tells a cut-off answer from a finished one once generate has returned.
        auto goOn = [&stopped, deadline] {
            if (Clock::current().now() >= deadline) {
                stopped = true;
                return false;
            }
            return true;
        };
        LocalGenerationParameters params = answerParameters(request.tokenLimit, LocalModelCleanupService::draftTokens);
        params.prefillStepSize = int(block);
        // Uses the exact instruction count, not the rounded one, so the draft source begins right
        // after the shared start.
        params.draftSource.assign(promptTokens.begin() + instructionTokens.value(), promptTokens.end());
        Result<LocalGeneration> generated = session.generate(std::move(input), *caches, params, goOn);
        if (!generated.ok())
            return;
        // Stored even when the deadline cut the answer short, since the work on the instructions
        // is still good. The epoch must be the one from this pass's own take.
        prefix.store(std::move(caches), request.instructions,
                     std::vector<int32_t>(promptTokens.begin(), promptTokens.begin() + keep), taken.epoch);
        const LocalGeneration &g = generated.value();
        cleanupLog().info("cleanup pass: %ld prompt tokens (%ld reused), %ld generated, prefill %.*f ms, decode %.*f "
                          "ms%s",
                          long(promptTokens.size()), long(taken.reused), long(g.generatedTokens), 0,
                          milliseconds(g.promptSeconds), 0, milliseconds(g.generateSeconds),
                          stopped ? ", STOPPED at deadline" : "");
        // Text cut off by the deadline is not handed on; the caller then keeps the chunk as
        // spoken.
        if (!stopped)
            output = g.output;
    });
    return output;
}


// The prompt filled ahead while the user speaks: the latest start asked for, and whether a worker
// is filling it. Any thread, under `lock`.
struct AheadFill {
    std::mutex lock;
    QString instructions;
    QString start;
    // Raised with every start asked for; the worker compares it with its own copy to see that its
    // target is out of date.
    uint64_t request = 0;
    // True from just before the worker starts until it decides, under the lock, to end. This keeps
    // prefillAhead from starting a second one.
    bool running = false;
    // Set by a stop and cleared by the next prefillAhead. A worker that has not noticed the stop
    // by then simply goes on with the new request.
    bool stopped = false;
};

// The tokens of a prompt start that stay the same whatever text follows it: the template's end
// and a last word that more letters could continue are left out.
std::vector<int32_t> stableTokens(LocalModelSession &session, const QString &start)
{
    std::vector<int32_t> stable;
    bool first = true;
    // Each ending is one way the prompt can go on: nothing more, another word, or the closing line
    // from chunkPrompt. Only the tokens all three renderings share at the front are kept, so a
    // change to that closing line belongs here too.
    for (const QString &next : {QString(), QStringLiteral(" a"), QStringLiteral("\nTRANSCRIPT>>>")}) {
        Result<std::vector<int32_t>> tokens = session.prepareUser(start + next);
        // An empty result makes fillAhead end this request without running the model.
        if (!tokens.ok())
            return {};
        if (first)
            stable = std::move(tokens).value();
        else
            stable.resize(std::size_t(commonPrefixLength(stable, tokens.value())));
        first = false;
    }
    return stable;
}

// Fills the prefix cache with the latest start asked for, a few positions per model pass and only
// while no foreground compute runs, until it holds the start or is stopped. Off the main thread.
void fillAhead(LocalModel &model, PrefixCache &prefix, AheadFill &fill)
{
    // prefillAhead raises the counter before it starts the worker, so the first round sees a
    // difference and copies the start.
    uint64_t request = 0;
    QString instructions, start;
    std::vector<int32_t> target;
    bool tokenized = false;
    for (;;) {
        // Waits without holding the lock, so prefillAhead and stopFillingAhead on the main thread
        // are not held up by the model.
        model.waitForForegroundIdle();
        {
            std::lock_guard lock(fill.lock);
            if (fill.stopped) {
                // Cleared under the same lock that showed the stop, so a prefillAhead that comes
                // next starts a new worker and does not count on this one.
                fill.running = false;
                return;
            }
            if (request != fill.request) {
                request = fill.request;
                instructions = fill.instructions;
                start = fill.start;
                tokenized = false;
            }
        }
        bool done = false;
        model.perform([&](LocalModelSession &session) {
            constexpr auto block = std::size_t(LocalModelCleanupService::prefillBlock);
            // Tokenizing needs the session, so it happens in here, once for each new request and
            // not for each block.
            if (!tokenized) {
                // Whole blocks only, one per model pass: short, so a speech window that comes
                // waits little and a pass at key-up finds the model soon.
                target = stableTokens(session, start);
                // A remainder shorter than a block is left for the clean pass to compute.
                target.resize(target.size() / block * block);
                tokenized = true;
            }
            // One token more than the start: the cache may then hold all of it.
            std::vector<int32_t> probe = target;
            // The added value is only compared, never run: prefill below gets tokens from target
            // alone.
            probe.push_back(-1);
            const auto held = target.empty() ? int64_t(0) : prefix.reusable(instructions, probe, int64_t(block));
            // An empty target, from a failed rendering or a start shorter than one block, ends
            // here as well, since 0 >= 0.
            if (held >= int64_t(target.size())) {
                done = true;
                return;
            }
            {
                // A stop may have come while perform waited for the model. The test stands before
                // take, so the cache stays where it is; done stays false and the next round deals
                // with the flag.
                std::lock_guard lock(fill.lock);
                if (fill.stopped)
                    return;
            }
            PrefixCache::Taken taken = prefix.take(instructions, probe, int64_t(block));
            std::unique_ptr<LocalModelCaches> caches = taken.cache ? std::move(taken.cache) : session.newCaches();
            const auto from = std::size_t(taken.reused);
            // At most one block per round: with a block of 8, a target of 24 and 8 tokens held,
            // this runs tokens 8 to 15.
            const std::size_t to = std::min(from + block, target.size());
            const Status ran = session.prefill(std::vector<int32_t>(target.begin() + from, target.begin() + to), *caches);
            // After a failed prefill only the part held before is claimed, and done ends this
            // request so it is not tried over and over.
            const std::size_t kept = ran.ok() ? to : from;
            prefix.store(std::move(caches), instructions, std::vector<int32_t>(target.begin(), target.begin() + kept),
                         taken.epoch);
            done = !ran.ok();
        });
        if (done) {
            std::lock_guard lock(fill.lock);
            // Ends only if no newer start came in during the round; otherwise the loop goes on and
            // picks it up. Test and reset share one lock, so no request falls between them.
            if (fill.stopped || request == fill.request) {
                fill.running = false;
                return;
            }
        }
    }
}

}  // namespace

QString answerAfterThinking(const QString &answer)
{
    const QString trimmed = answer.trimmed();
    if (!trimmed.startsWith(QLatin1String("<think>")))
        return trimmed;
    static const QString close = QStringLiteral("</think>");
    const qsizetype end = trimmed.indexOf(close);
    // Thinking that never closes holds no answer. The empty string then fails the guards in clean.
    if (end < 0)
        return QString();
    // "<think>a</think> Hello" gives "Hello".
    return trimmed.mid(end + close.size()).trimmed();
}

// Coroutines and progress callbacks take weak pointers to this and use owner only after a
// successful lock.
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
    // The loaded and warmed-up model, null before that and after a deletion. Passes copy the
    // pointer, so a deletion does not take the model away from under them.
    std::shared_ptr<LocalModel> container;
    // Set while a load runs, so that callers share it; the load empties it when it ends.
    TaskHandle<LoadResult> loadTask;
    // Deletion moves it on: a load begun in an older generation is dropped when it ends.
    uint64_t loadGeneration = 0;
    // Which download the progress callbacks belong to; late ones of an ended download are dropped.
    uint64_t downloadGeneration = 0;
    std::stop_source downloadStop;  // of the running (or last) download
    // This and the fill state below are shared with workers, which may still be using them after
    // the service is gone.
    std::shared_ptr<PrefixCache> prefixCache = std::make_shared<PrefixCache>();
    std::shared_ptr<AheadFill> ahead = std::make_shared<AheadFill>();

    void stopFillingAhead()
    {
        // Sets a flag and returns without waiting for the worker, which may still finish the block
        // it is in.
        std::lock_guard lock(ahead->lock);
        ahead->stopped = true;
    }
    void publishMemoryUse();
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
        // The bound is 16 MiB. An index that is there but cannot be used means not downloaded; the
        // looser test without an index is not tried in its place.
        if (!indexInfo.isFile() || indexInfo.size() > (qint64(16) << 20) || !index.open(QIODevice::ReadOnly))
            return false;
        // Broken JSON yields an empty object here and so ends in the test below.
        const QJsonObject map = QJsonDocument::fromJson(index.readAll()).object().value(u"weight_map").toObject();
        if (map.isEmpty())
            return false;
        for (const QJsonValue &file : map) {
            const QString name = file.toString();
            // Each entry must be a plain name inside the folder, so the check never looks
            // elsewhere. An entry that is not a string reads as empty and fails too.
            if (name.isEmpty() || name.contains(u'/') || name.startsWith(u'.') || !QFileInfo(folder.filePath(name)).isFile())
                return false;
        }
        return true;
    }
    // An unreadable or missing folder lists nothing.
    const QStringList entries = folder.entryList(QDir::Files | QDir::NoDotAndDotDot);
    // Without an index, a single weight file is enough.
    return std::any_of(entries.begin(), entries.end(), [](const QString &name) {
        return QFileInfo(name).suffix() == QLatin1String("safetensors");
    });
}

// The weights are held in memory once each, so their files' size is what a load will take.
std::int64_t weightFileBytes(const QDir &folder)
{
    std::int64_t total = 0;
    for (const QFileInfo &file : folder.entryInfoList({QStringLiteral("*.safetensors")}, QDir::Files))
        total += file.size();
    return total;
}

}  // namespace

void LocalModelCleanupService::Impl::publishMemoryUse()
{
    std::optional<std::int64_t> bytes;
    if (container)
        bytes = container->memoryBytes();
    // Without a figure from a loaded model, the size on disk serves instead. This reads
    // isDownloaded, so refreshIsDownloaded has to set that first.
    if (!bytes && owner.isDownloaded.get())
        bytes = weightFileBytes(QDir(owner.modelDirectory()));
    owner.memoryUse = bytes;
}

LocalModelCleanupService::LocalModelCleanupService(LocalModelRuntime &runtime, const LanguageRecognizer &recognizer,
                                     QString downloadBase)
    : m_impl(std::make_shared<Impl>(*this, runtime, recognizer, std::move(downloadBase)))
{
    refreshIsDownloaded();
}

LocalModelCleanupService::~LocalModelCleanupService()
{
    // A load that still ends finds the implementation gone and drops its result.
    m_impl->loadTask.cancel();
}

QString LocalModelCleanupService::modelDirectory() const
{
    return m_impl->runtime.localLocation(m_impl->downloadBase, QString::fromLatin1(repositoryId));
}

void LocalModelCleanupService::cancelDownload()
{
    SORVIN_MAIN_THREAD_ONLY();
    // Only asks for the stop. The running download still goes through its ending, which leaves
    // lastError empty because a stop was requested.
    m_impl->downloadStop.request_stop();
}

QString LocalModelCleanupService::downloadHost() const
{
    return m_impl->runtime.downloadHost();
}

void LocalModelCleanupService::refreshIsDownloaded()
{
    SORVIN_MAIN_THREAD_ONLY();
    const QString path = modelDirectory();
    isDownloaded = !path.isEmpty() && hasEveryModelFile(QDir(path));
    m_impl->publishMemoryUse();
}

Task<void> LocalModelCleanupService::download()
{
    SORVIN_MAIN_THREAD_ONLY();
    // The progress value doubles as the sign that a download runs, so a second call returns at
    // once. It is set below before the first wait for that reason.
    if (downloadProgress.get())
        co_return;
    // The hub keeps files of the listed size: a damaged one could survive a plain download.
    if (damage.get())
        deleteModel();
    lastError = std::nullopt;
    downloadSize = std::nullopt;
    downloadProgress = 0.0;
    const uint64_t generation = ++m_impl->downloadGeneration;
    // A stop request cannot be taken back, so each download needs a new source.
    m_impl->downloadStop = std::stop_source();
    const std::stop_token stop = m_impl->downloadStop.get_token();
    std::weak_ptr<Impl> weak = m_impl;
    auto progress = [weak, generation](DownloadProgress step) {
        // The step changes published state, so it goes through the main queue and may therefore
        // arrive after the download has ended.
        MainQueue::post([weak, generation, step] {
            auto d = weak.lock();
            // A callback that arrives after the download ended must not make it look running again.
            if (!d || d->downloadGeneration != generation || !d->owner.downloadProgress.get())
                return;
            publishDownloadStep(d->owner, step);
        });
    };
    Task<LoadResult> fetching = m_impl->runtime.download(m_impl->downloadBase, QString::fromLatin1(repositoryId),
                                                         QString::fromLatin1(revision), std::move(progress), stop);
    LoadResult loaded = co_await fetching;
    if (loaded.ok()) {
        // A model that cannot produce one token counts as a failed download and is not kept in
        // memory.
        Status warmed = co_await warmUpOffMain(loaded.value());
        if (!warmed.ok())
            loaded = warmed.error();
    }
    auto d = weak.lock();
    if (!d)
        co_return;
    LocalModelCleanupService &self = d->owner;
    // Closes this download's generation, so that steps still queued are dropped.
    ++d->downloadGeneration;
    if (loaded.ok()) {
        d->container = loaded.value();
        self.residentState = true;
        self.downloadProgress = std::nullopt;
        self.downloadSize = std::nullopt;
    } else {
        self.downloadProgress = std::nullopt;
        self.downloadSize = std::nullopt;
        // A stop that was asked for is no error to show.
        if (!stop.stop_requested())
            self.lastError = QStringLiteral("Could not download the Qwen3 4B model: ") + loaded.error().description;
    }
    // Looks at the disk after every outcome: a failed download may have left some files, and a
    // good one changes the memory figure.
    self.refreshIsDownloaded();
}

Task<LoadResult> LocalModelCleanupService::load()
{
    SORVIN_MAIN_THREAD_ONLY();
    Impl &d = *m_impl;
    if (d.container)
        return ready(d.container);
    // A load already under way is shared, so several callers cause one load and one error message.
    if (!d.loadTask) {
        std::weak_ptr<Impl> weak = m_impl;
        LocalModelRuntime *runtime = &d.runtime;
        const QString folder = modelDirectory();
        // Captured before the load starts, so that a deletion in the meantime shows as a
        // difference at its end.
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
            // Emptied before the outcome is published, so a failed load can be tried again by the
            // next call.
            impl->loadTask = {};
            if (!loaded.ok()) {
                impl->owner.lastError =
                    QStringLiteral("Could not load the Qwen3 4B model: ") + loaded.error().description;
                // The folder's long path says nothing the user needs: the file's name does.
                QString reason = loaded.error().description;
                // With the folder "/m", "/m/a.safetensors: too short" becomes "a.safetensors: too
                // short".
                reason.replace(folder + QLatin1Char('/'), QString());
                cleanupLog().error("local model damaged: %s", qPrintable(reason));
                // Besides telling the user, this makes the next download delete the folder before
                // it fetches anything.
                impl->owner.damage = reason;
                co_return loaded;
            }
            impl->owner.damage = std::nullopt;
            impl->container = loaded.value();
            // Comes after the container is set, so the figure is taken from the loaded model and
            // not from its files.
            impl->publishMemoryUse();
            impl->owner.residentState = true;
            co_return loaded;
        });
    }
    return d.loadTask.task();
}

void LocalModelCleanupService::preload()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!isDownloaded.get())
        return;
    // The load publishes its own error; nothing waits here.
    Task<LoadResult> loading = load();
    (void)loading;
}

// Gives null for a model that is not downloaded, fails to load or is not ready by the deadline;
// clean then returns the text as spoken.
Task<std::shared_ptr<LocalModel>> LocalModelCleanupService::loadedContainer(Instant deadline)
{
    SORVIN_MAIN_THREAD_ONLY();
    if (m_impl->container)
        co_return m_impl->container;
    // No load is begun without the files, so a missing model does not show up as a load error.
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
    SORVIN_MAIN_THREAD_ONLY();
    Impl &d = *m_impl;
    // Moved on before the cancel, because a load that already has its result may not notice the
    // cancel but does compare this number.
    ++d.loadGeneration;
    d.loadTask.cancel();
    d.loadTask = {};
    // A pass still running holds its own share, so the memory is freed once that pass ends.
    d.container.reset();
    residentState = false;
    d.stopFillingAhead();
    // The cached prompt starts were computed by the model that goes away here.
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
    SORVIN_MAIN_THREAD_ONLY();
    return static_cast<bool>(m_impl->loadTask);
}

PrefixCache &LocalModelCleanupService::prefixCache()
{
    return *m_impl->prefixCache;
}

namespace {

// The chunk prompt up to and including the chunk.
QString promptThroughChunk(const QString &instructions, const QString &chunk, int wordOffset,
                           const PromptBuilder &builder)
{
    // What is the same for every chunk comes first. Hints depend on the chunk, so from there on
    // two prompts share tokens only as far as their hints agree.
    QString prompt = instructions + QStringLiteral("\n\n");
    if (std::optional<QString> hints = builder.misHearingHints(chunk))
        prompt += *hints + QStringLiteral("\n\n");
    prompt += QStringLiteral("<<<TRANSCRIPT\n");
    prompt += builder.annotatePauses(chunk, wordOffset);
    return prompt;
}

}  // namespace

QString LocalModelCleanupService::chunkPrompt(const QString &instructions, const QString &chunk, int wordOffset,
                                       const PromptBuilder &builder)
{
    // Built on the same function as promptStartAhead, so a start filled ahead is a real beginning
    // of this prompt. The closing part is added only here.
    QString prompt = promptThroughChunk(instructions, chunk, wordOffset, builder);
    prompt += QStringLiteral("\nTRANSCRIPT>>>\n");
    // Names just the fillers that occur in this chunk; without any, the sentence is left out.
    const QStringList fillers = PromptBuilder::wordsPresent(PromptBuilder::fillerWords(), chunk);
    if (!fillers.isEmpty()) {
        prompt += QStringLiteral(" It contains these likely filler words — delete each one unless it carries real "
                                 "meaning here: ") +
                  fillers.join(QStringLiteral(", ")) + QLatin1Char('.');
    }
    prompt += QStringLiteral("\n\nNow reply with the rewritten transcript and nothing else.");
    return prompt;
}

QString LocalModelCleanupService::promptStartAhead(const QString &settledText, const PromptBuilder &builder)
{
    const QString instructions = builder.singlePrompt();
    const QStringList chunks = PromptBuilder::chunks(settledText);
    // Before any words are settled, the instructions alone can already be filled.
    if (chunks.isEmpty())
        return instructions + QStringLiteral("\n\n");
    // Words beyond the first chunk settle it: its prompt is then whole.
    if (chunks.size() > 1)
        return chunkPrompt(instructions, chunks.front(), 0, builder);
    // A single chunk may still grow, so the prompt ends with its last word; a closing line would
    // no longer fit once another word came.
    return promptThroughChunk(instructions, chunks.front(), 0, builder);
}

void LocalModelCleanupService::prefillAhead(const QString &settledText, const PromptBuilder &builder)
{
    SORVIN_MAIN_THREAD_ONLY();
    std::shared_ptr<LocalModel> model = m_impl->container;
    // Nothing is loaded for this: without a model in memory there is simply no head start.
    if (!model)
        return;
    std::shared_ptr<AheadFill> fill = m_impl->ahead;
    {
        std::lock_guard lock(fill->lock);
        // Must be the same text clean uses as its instructions, because the prefix cache is looked
        // up by it.
        fill->instructions = builder.singlePrompt();
        fill->start = promptStartAhead(settledText, builder);
        ++fill->request;
        fill->stopped = false;
        // The running worker notices the raised request number in its next round.
        if (fill->running)
            return;
        fill->running = true;
    }
    // The worker gets shares of all three objects and no pointer to the service, so it may outlast
    // it.
    detachOnWorker([model, prefix = m_impl->prefixCache, fill] { fillAhead(*model, *prefix, *fill); });
}

bool LocalModelCleanupService::isFillingAhead() const
{
    SORVIN_MAIN_THREAD_ONLY();
    std::lock_guard lock(m_impl->ahead->lock);
    return m_impl->ahead->running;
}

Task<CleanupResult> LocalModelCleanupService::clean(QString text, PromptBuilder builder, double budgetSeconds)
{
    SORVIN_MAIN_THREAD_ONLY();
    // What was filled ahead is in the cache by now, or arrives no more.
    m_impl->stopFillingAhead();
    const QStringList chunks = PromptBuilder::chunks(text);
    if (chunks.isEmpty())
        co_return CleanupResult{text, false};
    // Fixed before the model is waited for, so time spent loading comes off the budget.
    const Instant deadline = cleanupDeadlineAfter(budgetSeconds);
    const QString instructions = builder.singlePrompt();
    // What the pass needs from the service is taken out before the first wait; after it, only
    // these locals are used. The recogniser is held by plain pointer and must outlive the pass.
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
        // Late chunks still go into the pieces as spoken, so the text stays whole and in order.
        if (Clock::current().now() >= deadline) {
            pieces << chunk;
            incomplete = true;
            continue;
        }
        ChunkRequest request{chunkPrompt(instructions, chunk, int(k) * PromptBuilder::kChunkWords, builder),
                             instructions, chunkTokenLimit(chunk), deadline};
        // Holds copies because a lost race returns while this is still running.
        auto generateAndCheck = [model, prefix, request, chunk, recognizer,
                                 english]() -> Task<std::optional<QString>> {
            // Losing the race ends only the wait; the generation itself stops through the deadline
            // carried in the request.
            auto work = runOnWorker([model, prefix, request] { return generateChunk(*model, *prefix, request); });
            std::optional<QString> answer = co_await std::move(work);
            if (!answer)
                co_return std::nullopt;
            // Thinking and pause marks go before the guard, whose markup and marker tests would
            // otherwise reject the reply.
            const QString reply = PromptBuilder::stripPauseMarks(answerAfterThinking(*answer));
            // A translation need not share words with the transcript, so it is judged by length
            // and language instead of word overlap.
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

    // If every chunk failed, this returns the given text unchanged.
    co_return assembleCleanup(pieces, cleanedAny, incomplete, text, builder);
}

bool LocalModelCleanupService::isResident() const
{
    SORVIN_MAIN_THREAD_ONLY();
    return residentState.get();
}

// Runs a single prompt on the model if it is already in memory and never loads it. Gives nullopt
// without a model, after a failure or when aborted, but an empty string when the answer was
// nothing except thinking.
Task<std::optional<QString>> LocalModelCleanupService::complete(QString prompt, int maxTokens,
                                                         std::function<bool()> isAborted)
{
    SORVIN_MAIN_THREAD_ONLY();
    std::shared_ptr<LocalModel> model = m_impl->container;
    if (!model)
        co_return std::nullopt;
    // isAborted is called on the worker while the model generates, so it must be fit to run off
    // the main thread.
    auto work = runOnWorker([model, prompt, maxTokens, isAborted]() -> std::optional<QString> {
        std::optional<QString> answer;
        model->perform([&](LocalModelSession &session) {
            Result<std::vector<int32_t>> input = session.prepareUser(prompt);
            if (!input.ok())
                return;
            // Read now, because the token list is moved into generate below.
            const long promptTokens = long(input.value().size());
            // Uses fresh caches, so the prompt start kept for clean-up stays untouched.
            auto caches = session.newCaches();
            bool aborted = false;
            auto goOn = [&aborted, &isAborted] {
                // An empty function means the run cannot be aborted.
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
            // A partial answer is dropped, so the caller gets finished text or nothing.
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
