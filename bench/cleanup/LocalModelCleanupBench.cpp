// The local clean-up model on this machine: load from disk with warm-up, the warm-up alone, and
// the clean pass for a 20-word and a 100-word dictation, first pass (prefix miss) and second
// (hit), on a random-weight Qwen3-4B of the real shape in the real 4-bit layout.
//
//   bench_local_model_cleanup [weights folder] [threads]
//
// The weights are those bench_qwen3 writes (default $TMPDIR or /tmp, "sorvin-bench-qwen3-4b"):
// run it once first. The tokenizer is the real Qwen3 vocabulary where tools/qwen-vocab has left it
// in the cache, so the printed token counts are the model's own; else the tiny test model's, whose
// small vocabulary cuts text into about three times as many tokens. Random weights never end an answer, so each answer is cut where a real one would
// end (about 1.3 tokens per word).

#include "cleanup/LocalModelCleanupService.h"

#include "inference/core/ThreadPool.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/linux/BootClock.h"
#include "inference/adapters/InferenceLocalModelRuntime.h"
#include "support/QwenVocabulary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

using namespace sorvin;

namespace {

using Steady = std::chrono::steady_clock;

double secondsSince(Steady::time_point t)
{
    return std::chrono::duration<double>(Steady::now() - t).count();
}

template <class T>
T await(const Task<T> &task)
{
    while (!task.isDone()) {
        MainQueue::drain();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return task.result();
}

// Keeps the clean-up log lines for the report.
class PassLines final : public LogSink {
public:
    void write(const LogRecord &record) override
    {
        std::lock_guard lock(m_lock);
        m_last = record.message;
    }
    QString last()
    {
        std::lock_guard lock(m_lock);
        return m_last;
    }

private:
    std::mutex m_lock;
    QString m_last;
};

// Ends every answer after `answerTokens`, as a trained model would end it; the warm-up is left alone.
class AnswerLengthSession final : public LocalModelSession {
public:
    AnswerLengthSession(LocalModelSession &inner, int answerTokens) : m_inner(inner), m_answerTokens(answerTokens) {}

    Result<std::vector<int32_t>> prepareUser(const QString &text) override { return m_inner.prepareUser(text); }
    std::unique_ptr<LocalModelCaches> newCaches() override { return m_inner.newCaches(); }
    Result<LocalGeneration> generate(std::vector<int32_t> input, LocalModelCaches &caches,
                                     const LocalGenerationParameters &params,
                                     const std::function<bool()> &goOn) override
    {
        LocalGenerationParameters capped = params;
        if (capped.maxTokens && *capped.maxTokens > 1)
            capped.maxTokens = std::min(*capped.maxTokens, m_answerTokens);
        return m_inner.generate(std::move(input), caches, capped, goOn);
    }

private:
    LocalModelSession &m_inner;
    int m_answerTokens;
};

class AnswerLengthModel final : public LocalModel {
public:
    AnswerLengthModel(std::shared_ptr<LocalModel> inner, const int &answerTokens)
        : m_inner(std::move(inner)), m_answerTokens(answerTokens)
    {
    }
    void perform(const std::function<void(LocalModelSession &)> &body) override
    {
        m_inner->perform([&](LocalModelSession &session) {
            AnswerLengthSession capped(session, m_answerTokens);
            body(capped);
        });
    }

private:
    std::shared_ptr<LocalModel> m_inner;
    const int &m_answerTokens;
};

class AnswerLengthRuntime final : public LocalModelRuntime {
public:
    int answerTokens = 1;

    QString localLocation(const QString &base, const QString &repo) const override
    {
        return m_inner.localLocation(base, repo);
    }
    void limitBufferCache(std::size_t bytes) override { m_inner.limitBufferCache(bytes); }
    Task<LoadResult> loadFolder(QString folder) override
    {
        LoadResult loaded = co_await m_inner.loadFolder(std::move(folder));
        if (!loaded.ok())
            co_return loaded;
        co_return std::shared_ptr<LocalModel>(std::make_shared<AnswerLengthModel>(loaded.value(), answerTokens));
    }
    Task<LoadResult> download(QString, QString, QString, std::function<void(double)>) override
    {
        co_return Error::make(QStringLiteral("The benchmark never downloads."));
    }

private:
    InferenceLocalModelRuntime m_inner;
};

class Silent final : public LanguageRecognizer {
public:
    std::optional<QString> dominantLanguage(const QString &, const Hints &) const override { return QString("und"); }
};

QString dictation(int words)
{
    static const QStringList pool = QStringLiteral(
        "so um I think we should move the release to Thursday because the tests on the build machine are still "
        "failing and uh the new installer needs another review from the team before we ship it to everyone")
                                        .split(' ');
    QStringList out;
    for (int i = 0; i < words; ++i)
        out << pool[i % pool.size()];
    return out.join(' ');
}

// The real Qwen3 vocabulary when it is in the cache, else the tiny test model's.
QString tokenizerFolder()
{
    const QString real = QString::fromStdString(sorvin::test::qwenVocabularyFolder());
    if (QFile::exists(real + "/tokenizer.json"))
        return real;
    return QStringLiteral(SORVIN_SOURCE_DIR "/tests/fixtures/inference/tiny-qwen3");
}

bool linkModel(const QString &weights, const QString &folder)
{
    QDir().mkpath(folder);
    const QStringList files = QDir(weights).entryList({"*.safetensors", "config.json"}, QDir::Files);
    for (const QString &name : files) {
        if (!QFile::link(QDir(weights).filePath(name), QDir(folder).filePath(name)))
            return false;
    }
    const QString tokenizer = tokenizerFolder();
    for (const char *name : {"tokenizer.json", "tokenizer_config.json"}) {
        if (!QFile::copy(QDir(tokenizer).filePath(name), QDir(folder).filePath(name)))
            return false;
    }
    return files.contains(QStringLiteral("config.json"));
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    BootClock clock;
    Clock::setCurrent(&clock);
    auto lines = std::make_shared<PassLines>();
    Logger::setSink(lines);

    const char *tmp = std::getenv("TMPDIR");
    const QString weights = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                     : QString::fromLocal8Bit(tmp ? tmp : "/tmp") + "/sorvin-bench-qwen3-4b";
    const int threads = argc > 2 ? std::atoi(argv[2]) : 4;
    if (!QFile::exists(weights + "/complete")) {
        std::fprintf(stderr, "No random-weight model in %s: run bench_qwen3 first.\n", qPrintable(weights));
        return 1;
    }
    inference::ThreadPool::shared().resize(threads);

    QTemporaryDir base;
    AnswerLengthRuntime runtime;
    Silent language;
    LocalModelCleanupService service(runtime, language, base.path());
    if (!linkModel(weights, service.modelDirectory())) {
        std::fprintf(stderr, "Could not lay out the model folder under %s.\n", qPrintable(base.path()));
        return 1;
    }
    service.refreshIsDownloaded();
    std::printf("Qwen3-4B shape, random 4-bit weights, %d threads; tokenizer from %s\n", threads,
                qPrintable(tokenizerFolder()));

    auto start = Steady::now();
    LocalModelRuntime::LoadResult loaded = await(service.load());
    const double loadAndWarm = secondsSince(start);
    if (!loaded.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(service.lastError.get().value_or(loaded.error().description)));
        return 1;
    }
    // The warm-up again on its own: one greedy token for "ok".
    start = Steady::now();
    loaded.value()->perform([](LocalModelSession &session) {
        auto input = session.prepareUser(QStringLiteral("ok"));
        auto caches = session.newCaches();
        LocalGenerationParameters p;
        p.maxTokens = 1;
        p.temperature = 0;
        auto goOn = [] { return true; };
        if (input.ok())
            (void)session.generate(std::move(input).value(), *caches, p, goOn);
    });
    const double warmUp = secondsSince(start);
    std::printf("cold load from disk: %.2f s\nwarm-up (one token): %.2f s\n", loadAndWarm - warmUp, warmUp);

    for (int words : {20, 100}) {
        runtime.answerTokens = int(std::ceil(1.3 * words)) + 2;
        service.prefixCache().reset();
        for (const char *pass : {"first pass (miss)", "second pass (hit)"}) {
            start = Steady::now();
            const CleanupResult result = await(service.clean(dictation(words), PromptBuilder{}, 600));
            const double took = secondsSince(start);
            (void)result;
            std::printf("%3d words, %s: %.2f s  [%s]\n", words, pass, took, qPrintable(lines->last()));
        }
    }
    return 0;
}
