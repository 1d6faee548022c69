// test-libs: sorvin_cleanup sorvin_pipeline sorvin_platform
// The local model's life (files, one shared load, residency, deletion), the clean pass with its
// prefix cache and the mining answers, over a scripted runtime.

#include "cleanup/LocalModelCleanupService.h"

#include "support/LogCapture.h"
#include "support/ScriptedLocalModelRuntime.h"
#include "support/VirtualClock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace sorvin;
using test::ScriptedCaches;
using test::ScriptedGenerationCall;
using test::ScriptedLocalModel;
using test::ScriptedLocalModelRuntime;
using test::ScriptedReply;

namespace {

class FixedLanguage final : public LanguageRecognizer {
public:
    QString code = QStringLiteral("en");
    std::optional<QString> dominantLanguage(const QString &, const Hints &) const override { return code; }
};

QString numberedWords(int count, int from = 0)
{
    QStringList words;
    for (int i = from; i < from + count; ++i)
        words << QStringLiteral("word%1").arg(i);
    return words.join(' ');
}

bool isWarmUp(const ScriptedGenerationCall &call)
{
    return call.prompt == QLatin1String("ok") && call.params.maxTokens == 1;
}

template <class T>
T finish(const Task<T> &task)
{
    EXPECT_TRUE(test::spinUntil([&] { return task.isDone(); }));
    return task.result();
}

class LocalModelCleanupServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(base.isValid());
        runtime.nextModel = model;
    }

    QString folder() const { return runtime.localLocation(base.path(), QStringLiteral("mlx-community/Qwen3-4B-4bit")); }
    void installFiles() { ScriptedLocalModelRuntime::writeFiles(folder(), {"config.json", "tokenizer.json", "model.safetensors"}); }

    std::unique_ptr<LocalModelCleanupService> makeService()
    {
        return std::make_unique<LocalModelCleanupService>(runtime, language, base.path());
    }

    // A service whose model is resident.
    std::unique_ptr<LocalModelCleanupService> residentService()
    {
        installFiles();
        auto s = makeService();
        auto loaded = finish(s->load());
        EXPECT_TRUE(loaded.ok());
        return s;
    }

    std::vector<ScriptedGenerationCall> chunkCalls() const
    {
        std::vector<ScriptedGenerationCall> out;
        for (const auto &c : model->calls())
            if (!isWarmUp(c))
                out.push_back(c);
        return out;
    }

    // Answers every chunk with the chunk's own words, prefixed.
    void echoChunks(const QString &prefix = QStringLiteral("Cleaned:"))
    {
        model->script = [prefix](const ScriptedGenerationCall &call) {
            if (isWarmUp(call))
                return ScriptedReply{};
            const qsizetype open = call.prompt.indexOf(QLatin1String("<<<TRANSCRIPT\n")) + 14;
            const qsizetype close = call.prompt.indexOf(QLatin1String("\nTRANSCRIPT>>>"));
            return ScriptedReply{prefix + QLatin1Char(' ') + call.prompt.mid(open, close - open)};
        };
    }

    test::VirtualClock clock;
    QTemporaryDir base;
    FixedLanguage language;
    std::shared_ptr<ScriptedLocalModel> model = std::make_shared<ScriptedLocalModel>();
    ScriptedLocalModelRuntime runtime;
};

// ---- Files ----------------------------------------------------------------------------------

TEST_F(LocalModelCleanupServiceTest, DownloadedOnlyWithEveryFileLoadingReads)
{
    struct Case {
        QStringList files;
        QByteArray index;  // model.safetensors.index.json, when there is one
        bool downloaded;
    };
    const QByteArray twoShards =
        R"({"weight_map": {"a": "model-00001-of-00002.safetensors", "b": "model-00002-of-00002.safetensors"}})";
    const std::vector<Case> cases{
        {{}, {}, false},
        {{"config.json", "tokenizer.json"}, {}, false},
        {{"model.safetensors", "tokenizer.json"}, {}, false},
        {{"config.json", "model.safetensors"}, {}, false},  // a cancel before the tokenizer arrived
        {{"config.json", "tokenizer.json", "model.safetensors"}, {}, true},
        {{"config.json", "tokenizer.json", "model.safetensors.incomplete"}, {}, false},
        {{"config.json", "tokenizer.json", "model-00001-of-00002.safetensors"}, twoShards, false},
        {{"config.json", "tokenizer.json", "model-00001-of-00002.safetensors", "model-00002-of-00002.safetensors"},
         twoShards, true},
        {{"config.json", "tokenizer.json", "model.safetensors"}, "not json", false},
    };
    for (const Case &c : cases) {
        QDir(folder()).removeRecursively();
        if (!c.files.isEmpty())
            ScriptedLocalModelRuntime::writeFiles(folder(), c.files);
        if (!c.index.isEmpty()) {
            QFile index(folder() + "/model.safetensors.index.json");
            ASSERT_TRUE(index.open(QIODevice::WriteOnly));
            index.write(c.index);
        }
        auto s = makeService();
        EXPECT_EQ(s->isDownloaded.get(), c.downloaded) << c.files.join(',').toStdString();
    }
    EXPECT_EQ(makeService()->modelDirectory(), base.path() + "/models/mlx-community/Qwen3-4B-4bit");

    // A FIFO as the index held the main thread for good when it was opened.
    QDir(folder()).removeRecursively();
    ScriptedLocalModelRuntime::writeFiles(folder(), {"config.json", "tokenizer.json", "model.safetensors"});
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder() + "/model.safetensors.index.json").constData(), 0600), 0);
    EXPECT_FALSE(makeService()->isDownloaded.get());
}

// ---- One shared load ---------------------------------------------------------------------------

// Until the model is loaded its weight files' size is what a load will hold; once loaded, what the
// model says it holds (the files' size where it cannot tell); nothing once it is removed.
TEST_F(LocalModelCleanupServiceTest, MemoryUseIsTheWeightFilesUntilTheLoadedModelSaysWhatItHolds)
{
    auto s = makeService();
    EXPECT_EQ(s->memoryUse.get(), std::nullopt);
    installFiles();
    ScriptedLocalModelRuntime::writeFiles(folder(), {"model-00002.safetensors"});
    // Sparse: the sizes without the disk.
    ASSERT_TRUE(QFile(QDir(folder()).filePath("model.safetensors")).resize(1'500'000'000));
    ASSERT_TRUE(QFile(QDir(folder()).filePath("model-00002.safetensors")).resize(760'000'000));
    s->refreshIsDownloaded();
    EXPECT_EQ(s->memoryUse.get(), std::optional<std::int64_t>(2'260'000'000)) << "the weight files alone";

    auto other = makeService();
    ASSERT_TRUE(finish(other->load()).ok());
    EXPECT_EQ(other->memoryUse.get(), std::optional<std::int64_t>(2'260'000'000)) << "a model that cannot tell";

    auto telling = std::make_shared<ScriptedLocalModel>();
    telling->memory = 2'310'000'000;
    runtime.nextModel = telling;
    ASSERT_TRUE(finish(s->load()).ok());
    EXPECT_EQ(s->memoryUse.get(), std::optional<std::int64_t>(2'310'000'000));
    s->refreshIsDownloaded();
    EXPECT_EQ(s->memoryUse.get(), std::optional<std::int64_t>(2'310'000'000)) << "loaded, the model's own figure stays";
    s->deleteModel();
    EXPECT_EQ(s->memoryUse.get(), std::nullopt);
}

TEST_F(LocalModelCleanupServiceTest, PreloadsAndAPassShareOneLoadAndOneWarmUp)
{
    installFiles();
    runtime.holdLoads = true;
    auto s = makeService();
    s->preload();
    s->preload();
    auto pass = s->clean(QStringLiteral("hello there"), PromptBuilder{}, 30);
    auto direct = s->load();
    ASSERT_TRUE(test::spinUntil([&] { return runtime.heldCount() == 1; }));
    EXPECT_TRUE(s->isLoading());
    EXPECT_FALSE(s->isResident());
    runtime.release();
    auto loaded = finish(direct);
    finish(pass);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded.value().get(), model.get());
    EXPECT_EQ(runtime.loadCount, 1);
    EXPECT_EQ(runtime.loadedFolders, std::vector<QString>{folder()});
    EXPECT_EQ(runtime.bufferCacheLimits, std::vector<std::size_t>{33554432});
    const auto calls = model->calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), isWarmUp), 1);
    EXPECT_EQ(calls.front().params.temperature, 0.0f);
    EXPECT_TRUE(s->isResident());
    EXPECT_TRUE(s->residentState.get());
    EXPECT_FALSE(s->isLoading());
}

TEST_F(LocalModelCleanupServiceTest, DeadlineDuringLoadGivesRawTextAndTheLoadStillCompletes)
{
    installFiles();
    runtime.holdLoads = true;
    echoChunks();
    auto s = makeService();
    auto pass = s->clean(QStringLiteral("hello there"), PromptBuilder{}, 2);
    ASSERT_TRUE(test::spinUntil([&] { return runtime.heldCount() == 1; }));
    clock.advanceSeconds(2);
    ASSERT_TRUE(pass.isDone());
    EXPECT_EQ(pass.result(), (CleanupResult{QStringLiteral("hello there"), false}));

    runtime.release();
    ASSERT_TRUE(test::spinUntil([&] { return s->isResident(); }));
    auto next = finish(s->clean(QStringLiteral("hello there"), PromptBuilder{}, 2));
    EXPECT_EQ(next, (CleanupResult{QStringLiteral("Cleaned: hello there"), true}));
    EXPECT_EQ(runtime.loadCount, 1);
}

TEST_F(LocalModelCleanupServiceTest, FailedLoadOrWarmUpPublishesOneErrorAndStaysDownloaded)
{
    struct Case {
        bool failLoad;
        QString message;
    };
    const std::vector<Case> cases{
        {true, QStringLiteral("Could not load the Qwen3 4B model: disk trouble")},
        {false, QStringLiteral("Could not load the Qwen3 4B model: The token iterator could not be made.")},
    };
    for (const Case &c : cases) {
        runtime.loadError = c.failLoad ? std::optional<QString>(QStringLiteral("disk trouble")) : std::nullopt;
        model->script = [](const ScriptedGenerationCall &) { return ScriptedReply{{}, -1, true}; };
        installFiles();
        auto s = makeService();
        int errors = 0;
        auto counting = s->lastError.onChange([&](const std::optional<QString> &e) { errors += e ? 1 : 0; });
        s->preload();
        auto waiting = s->loadedContainer(clock.now() + seconds(10));
        auto direct = finish(s->load());
        EXPECT_FALSE(direct.ok());
        EXPECT_EQ(finish(waiting), nullptr);
        EXPECT_EQ(s->lastError.get(), c.message);
        EXPECT_EQ(errors, 1);
        EXPECT_FALSE(s->isResident());
        EXPECT_FALSE(s->isLoading());
        EXPECT_TRUE(s->isDownloaded.get());
    }
}

// A model on disk that does not load showed "Model installed" above its error, logged nothing
// and had no way back: it is damaged now, with the reason (the folder's long path left out), a
// log line, and a download that replaces every file.
TEST_F(LocalModelCleanupServiceTest, AModelThatDoesNotLoadIsDamagedUntilADownloadReplacesIt)
{
    test::LogCapture logs;
    installFiles();
    runtime.loadError = folder() + QStringLiteral("/model.safetensors: the file ended early");
    auto s = makeService();
    EXPECT_FALSE(finish(s->load()).ok());
    EXPECT_EQ(s->damage.get(), QStringLiteral("model.safetensors: the file ended early"));
    EXPECT_TRUE(logs.contains(QStringLiteral("local model damaged: model.safetensors: the file ended early")));
    EXPECT_TRUE(s->isDownloaded.get());

    ScriptedLocalModelRuntime::writeFiles(folder(), {"stale.safetensors"});
    runtime.loadError.reset();
    finish(s->download());
    EXPECT_FALSE(s->damage.get());
    EXPECT_FALSE(QFile::exists(folder() + "/stale.safetensors")) << "the damaged files went before the download";
    EXPECT_TRUE(s->isResident());
}

// ---- Deletion ---------------------------------------------------------------------------------

TEST_F(LocalModelCleanupServiceTest, DeletionDuringALoadDropsItsResultWithoutAnError)
{
    installFiles();
    runtime.holdLoads = true;
    auto s = makeService();
    s->preload();
    auto waiting = s->load();
    ASSERT_TRUE(test::spinUntil([&] { return runtime.heldCount() == 1; }));
    s->deleteModel();
    EXPECT_FALSE(s->isLoading());
    runtime.release();
    auto result = finish(waiting);
    EXPECT_FALSE(result.ok());
    clock.runUntilIdle();
    EXPECT_FALSE(s->isResident());
    EXPECT_FALSE(s->residentState.get());
    EXPECT_FALSE(s->lastError.get());
    EXPECT_FALSE(s->isDownloaded.get());

    // Files back: a new load starts rather than reusing the dropped one.
    installFiles();
    s->refreshIsDownloaded();
    runtime.holdLoads = false;
    EXPECT_TRUE(finish(s->load()).ok());
    EXPECT_EQ(runtime.loadCount, 2);
    EXPECT_TRUE(s->isResident());
}

TEST_F(LocalModelCleanupServiceTest, AfterDeletionNothingIsResidentAndAPassReturnsTheRawText)
{
    echoChunks();
    auto s = residentService();
    finish(s->clean(QStringLiteral("hello there"), PromptBuilder{}, 30));
    ASSERT_FALSE(s->prefixCache().isEmpty());
    const uint64_t epoch = s->prefixCache().epoch();

    s->deleteModel();
    EXPECT_FALSE(QDir(folder()).exists());
    EXPECT_FALSE(s->isDownloaded.get());
    EXPECT_FALSE(s->residentState.get());
    EXPECT_FALSE(s->isResident());
    EXPECT_TRUE(s->prefixCache().isEmpty());
    EXPECT_EQ(s->prefixCache().epoch(), epoch + 1);

    const auto generations = model->calls().size();
    auto raw = finish(s->clean(QStringLiteral("hello there"), PromptBuilder{}, 30));
    EXPECT_EQ(raw, (CleanupResult{QStringLiteral("hello there"), false}));
    EXPECT_EQ(runtime.downloadCount, 0);
    EXPECT_EQ(runtime.loadCount, 1);
    EXPECT_EQ(model->calls().size(), generations);
    s->deleteModel();  // an absent folder is harmless
}

// ---- Download ---------------------------------------------------------------------------------

TEST_F(LocalModelCleanupServiceTest, DownloadPublishesProgressThenTheResidentModel)
{
    runtime.holdDownloads = true;
    auto s = makeService();
    std::vector<std::optional<double>> seen;
    auto watching = s->downloadProgress.onChange([&](const std::optional<double> &p) { seen.push_back(p); });
    auto running = s->download();
    clock.runUntilIdle();
    EXPECT_EQ(s->downloadProgress.get(), std::optional<double>(1.0));
    runtime.release();
    finish(running);
    EXPECT_EQ(seen, (std::vector<std::optional<double>>{0.0, 0.25, 0.5, 1.0, std::nullopt}));
    EXPECT_TRUE(s->isDownloaded.get());
    EXPECT_TRUE(s->isResident());
    EXPECT_EQ(runtime.loadCount, 0);

    // A progress report that arrives after the end does not make the download look running.
    runtime.lastProgress(0.75);
    clock.runUntilIdle();
    EXPECT_FALSE(s->downloadProgress.get());
}

// A download the user cancels stops its transfer and ends without an error or a model.
TEST_F(LocalModelCleanupServiceTest, ACancelledDownloadEndsWithoutAnErrorOrAModel)
{
    runtime.holdDownloads = true;
    auto s = makeService();
    auto running = s->download();
    clock.runUntilIdle();
    ASSERT_TRUE(s->downloadProgress.get());
    s->cancelDownload();
    finish(running);
    EXPECT_FALSE(s->downloadProgress.get());
    EXPECT_FALSE(s->lastError.get());
    EXPECT_FALSE(s->isDownloaded.get());
    EXPECT_FALSE(s->isResident());
}

TEST_F(LocalModelCleanupServiceTest, ASecondDownloadLeavesTheRunningOneAndItsErrorAlone)
{
    runtime.downloadError = QStringLiteral("offline");
    auto s = makeService();
    finish(s->download());
    EXPECT_EQ(s->lastError.get(), QStringLiteral("Could not download the Qwen3 4B model: offline"));
    EXPECT_FALSE(s->downloadProgress.get());
    EXPECT_FALSE(s->isDownloaded.get());

    runtime.holdDownloads = true;
    auto first = s->download();
    EXPECT_FALSE(s->lastError.get());
    s->lastError = QStringLiteral("kept");
    auto second = s->download();
    EXPECT_TRUE(second.isDone());
    EXPECT_EQ(s->lastError.get(), QStringLiteral("kept"));
    EXPECT_EQ(runtime.downloadCount, 2);
    runtime.release();
    finish(first);
}

// ---- Prefix cache -------------------------------------------------------------------------------

std::unique_ptr<ScriptedCaches> cachesAt(std::vector<int64_t> offsets)
{
    auto c = std::make_unique<ScriptedCaches>(int(offsets.size()));
    c->offsets = std::move(offsets);
    return c;
}

TEST(PrefixCacheTest, TakesTheLongestCommonStartOfTheSameInstructions)
{
    const std::vector<int32_t> stored{1, 2, 3, 4, 5};
    struct Case {
        const char *name;
        QString instructions;
        std::vector<int32_t> prompt;
        std::vector<int64_t> offsets;
        int64_t block;
        int64_t reused;  // 0: a miss
        bool untrimmable = false;
    };
    const std::vector<Case> cases{
        {"longer prompt", "A", {1, 2, 3, 4, 5, 6}, {5, 5}, 1, 5},
        {"equal prompt leaves its last token", "A", {1, 2, 3, 4, 5}, {5, 5}, 1, 4},
        {"differs in the middle", "A", {1, 2, 3, 9, 5, 6}, {5, 5}, 1, 3},
        {"shorter prompt", "A", {1, 2, 3}, {5, 5}, 1, 2},
        {"whole blocks only", "A", {1, 2, 3, 9, 5, 6}, {5, 5}, 2, 2},
        {"less than a block", "A", {1, 2, 3, 9, 5, 6}, {5, 5}, 4, 0},
        {"nothing in common", "A", {9, 2, 3, 4, 5, 6}, {5, 5}, 1, 0},
        {"other instructions", "B", {1, 2, 3, 4, 5, 6}, {5, 5}, 1, 0},
        {"one layer off", "A", {1, 2, 3, 4, 5, 6}, {5, 6}, 1, 0},
        {"a cut on an untrimmable layer", "A", {1, 2, 3, 9}, {5, 5}, 1, 0, true},
    };
    for (const Case &c : cases) {
        PrefixCache cache;
        auto held = cachesAt({5, 5});
        auto *raw = held.get();
        cache.store(std::move(held), QStringLiteral("A"), stored, 0);
        ASSERT_FALSE(cache.isEmpty()) << c.name;
        raw->offsets = c.offsets;  // the stored caches as a generation may have left them
        raw->trimmable[1] = !c.untrimmable;
        EXPECT_EQ(cache.reusable(c.instructions, c.prompt, c.block), c.untrimmable ? 3 : c.reused) << c.name;
        EXPECT_FALSE(cache.isEmpty()) << c.name;
        const auto taken = cache.take(c.instructions, c.prompt, c.block);
        EXPECT_EQ(bool(taken.cache), c.reused > 0) << c.name;
        EXPECT_EQ(taken.reused, c.reused) << c.name;
        if (taken.cache)
            EXPECT_EQ(raw->offsets, std::vector<int64_t>(2, c.reused)) << c.name;
        EXPECT_EQ(taken.epoch, 0u) << c.name;
        EXPECT_TRUE(cache.isEmpty()) << c.name;
    }
}

TEST(PrefixCacheTest, StoresCachesCutExactlyToThePrefixOfTheSameEpoch)
{
    struct Case {
        const char *name;
        std::vector<int32_t> prefix;
        int untrimmable = -1;
        int shortTrim = -1;
        bool resetBetween = false;
        bool stored;
    };
    const std::vector<Case> cases{
        {"trimmed to the prefix", {1, 2}, -1, -1, false, true},
        {"empty prefix", {}, -1, -1, false, false},
        {"untrimmable layer", {1, 2}, 1, -1, false, false},
        {"trim falls short", {1, 2}, -1, 0, false, false},
        {"reset meanwhile", {1, 2}, -1, -1, true, false},
    };
    for (const Case &c : cases) {
        PrefixCache cache;
        const auto taken = cache.take(QStringLiteral("A"), {1, 2, 3});
        auto caches = cachesAt({5, 5});
        if (c.untrimmable >= 0)
            caches->trimmable[std::size_t(c.untrimmable)] = false;
        caches->shortTrimLayer = c.shortTrim;
        auto *raw = caches.get();
        if (c.resetBetween)
            cache.reset();
        cache.store(std::move(caches), QStringLiteral("A"), c.prefix, taken.epoch);
        EXPECT_EQ(!cache.isEmpty(), c.stored) << c.name;
        if (c.stored) {
            EXPECT_EQ(raw->offsets, (std::vector<int64_t>{2, 2})) << c.name;
            EXPECT_EQ(cache.tokens(), c.prefix) << c.name;
        }
    }
}

// ---- The clean pass -------------------------------------------------------------------------

TEST_F(LocalModelCleanupServiceTest, ASecondPassReusesTheInstructionPrefixAndLogsIt)
{
    echoChunks();
    auto s = residentService();
    test::LogCapture logs;
    PromptBuilder builder;
    auto first = finish(s->clean(QStringLiteral("hello there"), builder, 30));
    EXPECT_EQ(first, (CleanupResult{QStringLiteral("Cleaned: hello there"), true}));
    auto second = finish(s->clean(QStringLiteral("good morning"), builder, 30));
    EXPECT_EQ(second, (CleanupResult{QStringLiteral("Cleaned: good morning"), true}));

    const QString instructions = builder.singlePrompt();
    constexpr int64_t block = LocalModelCleanupService::prefillBlock;
    // The instructions' tokens, kept in whole blocks.
    const auto instructionTokens = int64_t(ScriptedLocalModel::tokenize(instructions + "\n\n").size()) - 1;
    const auto prefixLength = instructionTokens / block * block;
    const auto calls = chunkCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].startOffset, 0);
    EXPECT_EQ(calls[1].startOffset, prefixLength);
    const auto secondPrompt = ScriptedLocalModel::tokenize(calls[1].prompt);
    EXPECT_EQ(calls[1].input, std::vector<int32_t>(secondPrompt.begin() + prefixLength, secondPrompt.end()));
    EXPECT_EQ(calls[0].params.maxTokens, std::optional<int>(2 * 3 + 40));
    EXPECT_EQ(calls[0].params.temperature, 0.3f);
    EXPECT_EQ(calls[0].params.topP, 0.8f);
    EXPECT_EQ(calls[0].params.draftTokens, LocalModelCleanupService::draftTokens);
    EXPECT_FALSE(calls[0].params.kvBits);
    EXPECT_EQ(calls[0].params.prefillStepSize, std::optional<int>(block));
    // Each pass, a verify step (a draft and the token before it) or a prompt block, gives every
    // token its own figures, so what the cache held changes no answer.
    EXPECT_LT(calls[0].params.draftTokens + 1, kPassIndependenceLimit);
    EXPECT_LT(calls[0].params.prefillStepSize.value_or(512), kPassIndependenceLimit);
    // Drafts come from what follows the instructions, however much the cache held.
    EXPECT_EQ(calls[1].params.draftSource, std::vector<int32_t>(secondPrompt.begin() + instructionTokens, secondPrompt.end()));

    const QStringList lines = logs.messages(QStringLiteral("cleanup"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("cleanup pass: %1 prompt tokens (0 reused), 3 generated, prefill 13 ms, decode "
                                       "250 ms")
                            .arg(ScriptedLocalModel::tokenize(calls[0].prompt).size()));
    EXPECT_EQ(lines[1], QStringLiteral("cleanup pass: %1 prompt tokens (%2 reused), 3 generated, prefill 13 ms, decode "
                                       "250 ms")
                            .arg(secondPrompt.size())
                            .arg(prefixLength));
    EXPECT_FALSE(lines.join(' ').contains(QLatin1String("hello")));
}

TEST_F(LocalModelCleanupServiceTest, TheSettledStartFilledAheadIsWhatTheNextPassSkips)
{
    echoChunks();
    auto s = residentService();
    PromptBuilder builder;
    const QString settled = QStringLiteral("we meet at noon");
    s->prefillAhead(settled, builder);
    ASSERT_TRUE(test::spinUntil([&] { return !s->isFillingAhead(); }));
    // The start through the settled words, its template end left out, in whole blocks.
    const QString start = LocalModelCleanupService::promptStartAhead(settled, builder);
    const auto filled = int64_t(1 + start.size()) / LocalModelCleanupService::prefillBlock *
                        LocalModelCleanupService::prefillBlock;
    const auto startTokens = ScriptedLocalModel::tokenize(start);
    EXPECT_EQ(s->prefixCache().tokens(), std::vector<int32_t>(startTokens.begin(), startTokens.begin() + filled));
    EXPECT_EQ(model->prefilledTokens.load(), filled);
    EXPECT_TRUE(chunkCalls().empty());

    test::LogCapture logs;
    auto result = finish(s->clean(QStringLiteral("we meet at noon tomorrow"), builder, 30));
    EXPECT_EQ(result, (CleanupResult{QStringLiteral("Cleaned: we meet at noon tomorrow"), true}));
    const auto calls = chunkCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].startOffset, filled);
    const QStringList lines = logs.messages(QStringLiteral("cleanup"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("(%1 reused)").arg(filled))) << lines[0].toStdString();
    // The pass keeps the instructions for the next dictation, not this one's words.
    const auto instructionTokens = int64_t(ScriptedLocalModel::tokenize(builder.singlePrompt() + "\n\n").size()) - 1;
    EXPECT_EQ(int64_t(s->prefixCache().tokens().size()),
              instructionTokens / LocalModelCleanupService::prefillBlock * LocalModelCleanupService::prefillBlock);
}

TEST_F(LocalModelCleanupServiceTest, NothingIsFilledAheadWithoutAResidentModel)
{
    installFiles();
    auto s = makeService();
    s->prefillAhead(QStringLiteral("we meet at noon"), PromptBuilder{});
    EXPECT_FALSE(s->isFillingAhead());
    EXPECT_EQ(runtime.loadCount, 0);
    EXPECT_TRUE(s->prefixCache().isEmpty());
}

TEST_F(LocalModelCleanupServiceTest, ThePromptStartFilledAheadIsTheFirstChunksPromptThroughTheSettledWords)
{
    PromptBuilder builder;
    const QString instructions = builder.singlePrompt();
    const QString prompt = LocalModelCleanupService::chunkPrompt(instructions, QStringLiteral("we meet um"), 0, builder);
    EXPECT_EQ(LocalModelCleanupService::promptStartAhead(QStringLiteral(" we meet um "), builder),
              prompt.left(prompt.indexOf(QLatin1String("\nTRANSCRIPT>>>"))));
    EXPECT_EQ(LocalModelCleanupService::promptStartAhead(QString(), builder), instructions + QStringLiteral("\n\n"));
    // Words beyond the first chunk settle all of it.
    const QString long_ = numberedWords(PromptBuilder::kChunkWords + 3);
    EXPECT_EQ(LocalModelCleanupService::promptStartAhead(long_, builder),
              LocalModelCleanupService::chunkPrompt(instructions, PromptBuilder::chunks(long_).front(), 0, builder));
}

TEST_F(LocalModelCleanupServiceTest, APassOverBudgetReturnsTheRawTextAtTheDeadline)
{
    model->script = [](const ScriptedGenerationCall &call) {
        return isWarmUp(call) ? ScriptedReply{} : ScriptedReply{QStringLiteral("Hello there."), 8, false, true};
    };
    auto s = residentService();
    test::LogCapture logs;
    auto pass = s->clean(QStringLiteral("hello there"), PromptBuilder{}, 1.5);
    ASSERT_TRUE(test::spinUntil([&] { return model->isHolding(); }));
    clock.advanceSeconds(1.5);
    ASSERT_TRUE(pass.isDone());
    EXPECT_EQ(pass.result(), (CleanupResult{QStringLiteral("hello there"), false}));

    model->releaseHeld();
    ASSERT_TRUE(test::spinUntil([&] { return !logs.messages(QStringLiteral("cleanup")).isEmpty(); }));
    const QString line = logs.messages(QStringLiteral("cleanup")).front();
    EXPECT_TRUE(line.endsWith(QLatin1String(" 1 generated, prefill 13 ms, decode 250 ms, STOPPED at deadline")))
        << line.toStdString();
    ASSERT_TRUE(test::spinUntil([&] { return !s->prefixCache().isEmpty(); }));  // stored back after a stop too

    // An exhausted budget calls the model for no chunk.
    const auto before = model->calls().size();
    auto none = finish(s->clean(QStringLiteral("hello there"), PromptBuilder{}, 0));
    EXPECT_EQ(none, (CleanupResult{QStringLiteral("hello there"), false}));
    EXPECT_EQ(model->calls().size(), before);
}

TEST_F(LocalModelCleanupServiceTest, ThinkingBlocksAndTheGuardDecideWhatIsKept)
{
    struct Case {
        const char *name;
        QString answer;
        CleanupResult expected;
    };
    const QString raw = QStringLiteral("so we meet at noon tomorrow then");
    const std::vector<Case> cases{
        {"closed thinking", "<think>\nplan\n</think>\n\n So we meet at noon tomorrow, then. ",
         {"So we meet at noon tomorrow, then.", true}},
        {"unclosed thinking", "<think> So we meet at noon tomorrow, then.", {raw, false}},
        {"pause marks removed", "So we meet ⏸ at noon tomorrow, then.", {"So we meet at noon tomorrow, then.", true}},
        {"rejected by the guard", "Completely different words here now please", {raw, false}},
    };
    auto s = residentService();
    for (const Case &c : cases) {
        model->script = [answer = c.answer](const ScriptedGenerationCall &call) {
            return isWarmUp(call) ? ScriptedReply{} : ScriptedReply{answer, 5};
        };
        EXPECT_EQ(finish(s->clean(raw, PromptBuilder{}, 30)), c.expected) << c.name;
    }
}

TEST_F(LocalModelCleanupServiceTest, LongTranscriptsGoChunkByChunkAndARejectedChunkStaysRaw)
{
    model->script = [](const ScriptedGenerationCall &call) {
        if (isWarmUp(call))
            return ScriptedReply{};
        if (call.prompt.contains(QLatin1String("word1165 ")))
            return ScriptedReply{QStringLiteral("nothing like the input")};
        const qsizetype open = call.prompt.indexOf(QLatin1String("<<<TRANSCRIPT\n")) + 14;
        const qsizetype close = call.prompt.indexOf(QLatin1String("\nTRANSCRIPT>>>"));
        return ScriptedReply{call.prompt.mid(open, close - open).toUpper()};
    };
    auto s = residentService();
    const QString text = numberedWords(2400);
    auto result = finish(s->clean(text, PromptBuilder{}, 60));
    EXPECT_EQ(result.text, numberedWords(1165).toUpper() + ' ' + numberedWords(1165, 1165) + ' ' +
                               numberedWords(70, 2330).toUpper());
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(chunkCalls().size(), 3u);
}

TEST_F(LocalModelCleanupServiceTest, EnglishOutputIsJudgedByTheTranslationGuard)
{
    const QString raw = QStringLiteral("vi ses vid lunch i morgon då");
    model->script = [](const ScriptedGenerationCall &call) {
        return isWarmUp(call) ? ScriptedReply{} : ScriptedReply{QStringLiteral("See you at lunch tomorrow, then.")};
    };
    auto s = residentService();
    PromptBuilder builder;
    builder.outputLanguage = OutputLanguage::english;
    language.code = QStringLiteral("en");
    EXPECT_EQ(finish(s->clean(raw, builder, 30)), (CleanupResult{"See you at lunch tomorrow, then.", true}));
    language.code = QStringLiteral("sv");
    EXPECT_EQ(finish(s->clean(raw, builder, 30)), (CleanupResult{raw, false}));
    // The clean-up guard alone would reject a reply sharing no words with the input.
    builder.outputLanguage = OutputLanguage::asSpoken;
    EXPECT_EQ(finish(s->clean(raw, builder, 30)), (CleanupResult{raw, false}));
}

TEST_F(LocalModelCleanupServiceTest, ChunkPromptText)
{
    PromptBuilder builder;
    const QString prompt = LocalModelCleanupService::chunkPrompt(QStringLiteral("INSTR"), QStringLiteral("um so like yes"), 0,
                                                          builder);
    EXPECT_EQ(prompt, QStringLiteral("INSTR\n\n<<<TRANSCRIPT\num so like yes\nTRANSCRIPT>>>\n It contains these likely "
                                     "filler words — delete each one unless it carries real meaning here: um, like."
                                     "\n\nNow reply with the rewritten transcript and nothing else."));
    EXPECT_EQ(LocalModelCleanupService::chunkPrompt(QStringLiteral("I"), QStringLiteral("yes"), 0, builder),
              QStringLiteral("I\n\n<<<TRANSCRIPT\nyes\nTRANSCRIPT>>>\n\n\nNow reply with the rewritten transcript and "
                             "nothing else."));
}

TEST_F(LocalModelCleanupServiceTest, EmptyTranscriptNeverTouchesTheModel)
{
    installFiles();
    auto s = makeService();
    EXPECT_EQ(finish(s->clean(QStringLiteral(" \n "), PromptBuilder{}, 30)), (CleanupResult{" \n ", false}));
    EXPECT_EQ(runtime.loadCount, 0);
}

// ---- Mining --------------------------------------------------------------------------------------

TEST_F(LocalModelCleanupServiceTest, MiningUsesOnlyAResidentModelAndNeverLoadsIt)
{
    installFiles();
    auto s = makeService();
    EXPECT_FALSE(s->isResident());
    EXPECT_EQ(finish(s->complete(QStringLiteral("which term?"), 24, [] { return false; })), std::nullopt);
    EXPECT_EQ(runtime.loadCount, 0);
}

TEST_F(LocalModelCleanupServiceTest, MiningAnswersAbortsAndThinks)
{
    struct Case {
        const char *name;
        QString answer;
        bool abort;
        std::optional<QString> expected;
        QString logEnd;
    };
    const std::vector<Case> cases{
        {"plain", "  Kubernetes \n", false, QStringLiteral("Kubernetes"), " ms"},
        {"closed thinking", "<think>x</think> Kubernetes", false, QStringLiteral("Kubernetes"), " ms"},
        {"unclosed thinking", "<think>x", false, QString(), " ms"},
        {"aborted", "Kubernetes", true, std::nullopt, " ms, STOPPED"},
    };
    auto s = residentService();
    for (const Case &c : cases) {
        model->script = [answer = c.answer](const ScriptedGenerationCall &call) {
            return isWarmUp(call) ? ScriptedReply{} : ScriptedReply{answer, 30};
        };
        test::LogCapture logs;
        const bool abort = c.abort;
        auto answer = finish(s->complete(QStringLiteral("which term?"), 24, [abort] { return abort; }));
        EXPECT_EQ(answer, c.expected) << c.name;
        const QStringList lines = logs.messages(QStringLiteral("cleanup"));
        ASSERT_EQ(lines.size(), 1) << c.name;
        const QString generated = abort ? QStringLiteral("1") : QStringLiteral("24");
        EXPECT_EQ(lines[0], QStringLiteral("mining pass: %1 prompt tokens, %2 generated, prefill 13 ms, decode 250%3")
                                .arg(ScriptedLocalModel::tokenize(QStringLiteral("which term?")).size())
                                .arg(generated, c.logEnd))
            << c.name;
    }
    const auto last = chunkCalls().back();
    EXPECT_EQ(last.params.maxTokens, std::optional<int>(24));
    EXPECT_EQ(last.params.temperature, 0.3f);
    EXPECT_EQ(last.params.draftTokens, 0);
    EXPECT_EQ(last.startOffset, 0);
    EXPECT_TRUE(s->prefixCache().isEmpty());
}

}  // namespace
