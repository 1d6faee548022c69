// test-libs: sorvin_inference_adapters sorvin_inference_lm sorvin_cleanup sorvin_stores sorvin_pipeline sorvin_platform Qt6::Network
// The clean pass and the download on the real runtime, with the tiny generated Qwen3 model.

#include "cleanup/LocalModelCleanupService.h"
#include "cleanup/PhoneticSoundKeys.h"

#include "inference/hub/FakeHub.h"
#include "inference/adapters/InferenceLocalModelRuntime.h"
#include "support/LogCapture.h"
#include "support/VirtualClock.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <mutex>

#include <gtest/gtest.h>

using namespace sorvin;

namespace {

const QStringList kFixtureFiles{"config.json", "model.safetensors", "tokenizer.json", "tokenizer_config.json"};

QString fixtureFolder()
{
    return QStringLiteral(SORVIN_SOURCE_DIR "/tests/fixtures/inference/tiny-qwen3");
}

QByteArray fixture(const QString &name)
{
    QFile f(QDir(fixtureFolder()).filePath(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    return f.readAll();
}

class NoLanguage final : public LanguageRecognizer {
public:
    std::optional<QString> dominantLanguage(const QString &, const Hints &) const override { return QString("und"); }
};

template <class T>
T finish(const Task<T> &task, int maxMilliseconds = 60000)
{
    EXPECT_TRUE(test::spinUntil([&] { return task.isDone(); }, maxMilliseconds));
    return task.result();
}

long reusedCount(const QString &line)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^cleanup pass: (\d+) prompt tokens \((\d+) reused\), )"
                                                           R"(\d+ generated, prefill \d+ ms, decode \d+ ms$)"));
    const auto match = pattern.match(line);
    EXPECT_TRUE(match.hasMatch()) << line.toStdString();
    return match.hasMatch() ? match.captured(2).toLong() : -1;
}

// The real runtime, keeping what every clean-up generation answered: the tiny model's answers are
// noise the guard turns down, and the comparison is of the answers themselves.
class AnswerKeeper final : public LocalModelRuntime {
public:
    QStringList answers;
    std::mutex lock;

    QString localLocation(const QString &base, const QString &repo) const override { return m_inner.localLocation(base, repo); }
    void limitBufferCache(std::size_t bytes) override { m_inner.limitBufferCache(bytes); }
    QString downloadHost() const override { return m_inner.downloadHost(); }
    Task<LoadResult> download(QString, QString, QString, DownloadProgressHandler, std::stop_token) override
    {
        co_return Error::make(QStringLiteral("No downloads here."));
    }
    Task<LoadResult> loadFolder(QString folder) override
    {
        LoadResult loaded = co_await m_inner.loadFolder(std::move(folder));
        if (!loaded.ok())
            co_return loaded;
        co_return std::shared_ptr<LocalModel>(std::make_shared<Model>(loaded.value(), *this));
    }

private:
    struct Session final : LocalModelSession {
        Session(LocalModelSession &inner, AnswerKeeper &keeper) : inner(inner), keeper(keeper) {}
        Result<std::vector<int32_t>> prepareUser(const QString &text) override { return inner.prepareUser(text); }
        std::unique_ptr<LocalModelCaches> newCaches() override { return inner.newCaches(); }
        Status prefill(const std::vector<int32_t> &tokens, LocalModelCaches &caches) override
        {
            return inner.prefill(tokens, caches);
        }
        Result<LocalGeneration> generate(std::vector<int32_t> input, LocalModelCaches &caches,
                                         const LocalGenerationParameters &params,
                                         const std::function<bool()> &goOn) override
        {
            Result<LocalGeneration> g = inner.generate(std::move(input), caches, params, goOn);
            if (g.ok() && params.maxTokens.value_or(0) > 1) {
                std::lock_guard hold(keeper.lock);
                keeper.answers << g.value().output;
            }
            return g;
        }
        LocalModelSession &inner;
        AnswerKeeper &keeper;
    };
    struct Model final : LocalModel {
        Model(std::shared_ptr<LocalModel> inner, AnswerKeeper &keeper) : inner(std::move(inner)), keeper(keeper) {}
        void perform(const std::function<void(LocalModelSession &)> &body) override
        {
            inner->perform([&](LocalModelSession &session) {
                Session kept(session, keeper);
                body(kept);
            });
        }
        void waitForForegroundIdle() override { inner->waitForForegroundIdle(); }
        std::shared_ptr<LocalModel> inner;
        AnswerKeeper &keeper;
    };
    InferenceLocalModelRuntime m_inner;
};

void installTinyModel(const LocalModelRuntime &runtime, const QString &base)
{
    const QString folder = runtime.localLocation(base, QStringLiteral("mlx-community/Qwen3-4B-4bit"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString &name : kFixtureFiles)
        ASSERT_TRUE(QFile::copy(QDir(fixtureFolder()).filePath(name), QDir(folder).filePath(name)));
}

QString letters(int words, int from = 0)
{
    QStringList out;
    for (int i = from; i < from + words; ++i)
        out << QString(QChar(u'a' + i % 26));
    return out.join(' ');
}

class LocalModelCleanupTinyModelTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(base.isValid()); }

    test::VirtualClock clock;
    QTemporaryDir base;
    NoLanguage language;
};

TEST_F(LocalModelCleanupTinyModelTest, SecondPassReusesThePromptPrefix)
{
    InferenceLocalModelRuntime runtime;
    const QString folder = runtime.localLocation(base.path(), QStringLiteral("mlx-community/Qwen3-4B-4bit"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString &name : kFixtureFiles)
        ASSERT_TRUE(QFile::copy(QDir(fixtureFolder()).filePath(name), QDir(folder).filePath(name)));

    LocalModelCleanupService service(runtime, language, base.path());
    ASSERT_TRUE(service.isDownloaded.get());
    test::LogCapture logs;
    PromptBuilder builder;
    const QString text = QStringLiteral("so um we meet at noon tomorrow");
    const CleanupResult first = finish(service.clean(text, builder, 600));
    EXPECT_TRUE(service.isResident());
    EXPECT_EQ(runtime.bufferCacheLimit(), LocalModelCleanupService::bufferCacheLimit);
    const CleanupResult second = finish(service.clean(text, builder, 600));
    // The tiny model's words are noise: whatever the guard decides, the text is never lost.
    for (const CleanupResult &r : {first, second})
        EXPECT_FALSE(r.text.trimmed().isEmpty());

    const QStringList lines = logs.messages(QStringLiteral("cleanup"));
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_EQ(reusedCount(lines[0]), 0);
    EXPECT_GT(reusedCount(lines[1]), 0);

    auto answer = finish(service.complete(QStringLiteral("Which term is meant by 'cube nettys'?"), 24, [] { return false; }));
    EXPECT_TRUE(answer.has_value());
    service.deleteModel();
    EXPECT_FALSE(QDir(folder).exists());
    EXPECT_FALSE(service.isResident());
}

// The words of `text` half a second apart, the speaker pausing 0.5 s after word `pauseAfter`.
std::vector<TimedWord> timedWords(const QString &text, int pauseAfter)
{
    std::vector<TimedWord> words;
    for (const QString &w : text.split(' ')) {
        const double start = 0.5 * double(words.size());
        words.push_back({w, start, start + 0.3, int(words.size()) == pauseAfter ? 0.5 : 0.0});
    }
    return words;
}

// A pass after its prompt's start was filled ahead from the words settled while the user spoke
// answers what a pass without it answers, also where the final words leave the settled ones.
// With pause marks, the settled words' pauses put the marks into the start filled ahead.
TEST_F(LocalModelCleanupTinyModelTest, FillingAheadChangesNoAnswer)
{
    struct Case {
        const char *name;
        QString settled;
        QString final;
        bool reusesMore;     // more than the instructions
        int pauseAfter = -1;  // a pause mark after this word, in both
    };
    const std::vector<Case> cases{
        {"final extends the settled words", "so um we meet at noon", "so um we meet at noon tomorrow in the hall", true},
        {"final differs in its middle", "so um we meet at noon tomorrow in the hall",
         "so um we meet at two tomorrow in the hall", true},
        {"a new hint", "we ship it on", "we ship it on cubernetties today", false},
        {"a dictation in chunks", letters(1200), letters(1200) + " " + letters(20, 3), true},
        {"a pause mark in the settled words", "so um we meet at noon tomorrow in the hall",
         "so um we meet at noon tomorrow in the hall again", true, 1},
    };
    auto keys = std::make_shared<PhoneticSoundKeys>();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PromptBuilder builder;
        builder.dictionaryEntries = {QStringLiteral("Kubernetes")};
        builder.soundKeys = keys;
        ASSERT_FALSE(builder.misHearingHints(c.settled)) << "the hint must be new in the final words";
        PromptBuilder ahead = builder, final = builder;
        if (c.pauseAfter >= 0) {
            for (PromptBuilder *b : {&builder, &ahead, &final})
                b->pauseMarkers = true;
            ahead.timedWords = timedWords(c.settled, c.pauseAfter);
            final.timedWords = timedWords(c.final, c.pauseAfter);
            ASSERT_TRUE(final.annotatePauses(c.final, 0).contains(PromptBuilder::pauseMark()));
        }
        // Without filling ahead; filled ahead from the settled words (with their pauses, and, where
        // there are pauses, once more from their text alone).
        const int runs = c.pauseAfter >= 0 ? 3 : 2;
        std::vector<QStringList> answers(runs);
        std::vector<std::vector<long>> reused(runs);
        for (int run = 0; run < runs; ++run) {
            QTemporaryDir folder;
            AnswerKeeper runtime;
            installTinyModel(runtime, folder.path());
            LocalModelCleanupService service(runtime, language, folder.path());
            ASSERT_TRUE(finish(service.load()).ok());
            // The instructions are in the cache from an earlier dictation either way.
            (void)finish(service.clean(QStringLiteral("hello"), builder, 600));
            test::LogCapture logs;
            runtime.answers.clear();
            if (run > 0) {
                service.prefillAhead(c.settled, run == 1 ? ahead : builder);
                ASSERT_TRUE(test::spinUntil([&] { return !service.isFillingAhead(); }, 60000));
                EXPECT_GT(int64_t(service.prefixCache().tokens().size()), 0);
            }
            const CleanupResult result = finish(service.clean(c.final, final, 600));
            EXPECT_FALSE(result.text.isEmpty());
            answers[run] = runtime.answers;
            for (const QString &line : logs.messages(QStringLiteral("cleanup")))
                reused[run].push_back(reusedCount(line));
        }
        for (int run = 1; run < runs; ++run) {
            EXPECT_EQ(answers[run], answers[0]);
            ASSERT_EQ(reused[run].size(), reused[0].size());
        }
        EXPECT_EQ(answers[0].size(), c.final.count(u' ') >= PromptBuilder::kChunkWords ? 2 : 1);
        EXPECT_GT(reused[0][0], 0);
        if (c.reusesMore)
            EXPECT_GT(reused[1][0], reused[0][0]);
        else
            EXPECT_EQ(reused[1][0], reused[0][0]);
        if (runs == 3)
            EXPECT_GT(reused[1][0], reused[2][0]) << "the marks filled ahead carry the reuse past the first one";
    }
}

TEST_F(LocalModelCleanupTinyModelTest, DownloadsFromTheConfiguredHubIntoTheModelFolder)
{
    sorvin::testing::FakeHub hub;
    QJsonArray siblings;
    for (const QString &name : kFixtureFiles) {
        const QByteArray content = fixture(name);
        siblings.append(sorvin::testing::FakeHub::sibling(name, content));
        hub.route(QStringLiteral("/mlx-community/Qwen3-4B-4bit/resolve/main/") + name, sorvin::testing::Route{200, content});
    }
    siblings.append(sorvin::testing::FakeHub::sibling(QStringLiteral("README.md"), "hello"));
    const QJsonObject listing{{"id", "mlx-community/Qwen3-4B-4bit"}, {"siblings", siblings}};
    hub.route(QStringLiteral("/api/models/mlx-community/Qwen3-4B-4bit/revision/main"),
              sorvin::testing::Route{200, QJsonDocument(listing).toJson(QJsonDocument::Compact)});

    InferenceLocalModelRuntime runtime(hub.endpoint());
    LocalModelCleanupService service(runtime, language, base.path());
    EXPECT_FALSE(service.isDownloaded.get());
    finish(service.download());
    EXPECT_FALSE(service.lastError.get()) << service.lastError.get().value_or(QString()).toStdString();
    EXPECT_FALSE(service.downloadProgress.get());
    EXPECT_TRUE(service.isDownloaded.get());
    EXPECT_TRUE(service.isResident());
    EXPECT_EQ(hub.hits(QStringLiteral("/mlx-community/Qwen3-4B-4bit/resolve/main/README.md")), 0);
    EXPECT_TRUE(QFile::exists(service.modelDirectory() + QStringLiteral("/model.safetensors")));
}

TEST_F(LocalModelCleanupTinyModelTest, AnUnusableFolderIsALoadErrorNotAResidentModel)
{
    InferenceLocalModelRuntime runtime;
    const QString folder = runtime.localLocation(base.path(), QStringLiteral("mlx-community/Qwen3-4B-4bit"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString &name : {QStringLiteral("config.json"), QStringLiteral("tokenizer.json"), QStringLiteral("model.safetensors")}) {
        QFile f(QDir(folder).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{}");
    }
    LocalModelCleanupService service(runtime, language, base.path());
    ASSERT_TRUE(service.isDownloaded.get());
    auto loaded = finish(service.load());
    EXPECT_FALSE(loaded.ok());
    ASSERT_TRUE(service.lastError.get());
    EXPECT_TRUE(service.lastError.get()->startsWith(QLatin1String("Could not load the Qwen3 4B model: ")));
    EXPECT_FALSE(service.isResident());
}

}  // namespace
