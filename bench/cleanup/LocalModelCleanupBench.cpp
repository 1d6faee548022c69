// The local clean-up model on this machine: load from disk with warm-up, the warm-up alone, and
// the clean pass for a 20-word and a 100-word dictation on 4 threads and on all of them: one
// first pass (prefix miss), then the min and median of five second passes (hits), with the new
// (suffix) and generated token counts, prefill and decode times and the tokens each decode pass
// decided. On a random-weight Qwen3-4B of the real shape in the real 4-bit layout.
//
//   bench_local_model_cleanup [weights folder] [--speech [--threads N] | --hog] [--leave GB]
//
// The 20-word hits on 4 threads run a second time while another process holds the available
// memory but --leave GB (default 3; MemoryHog.h), printed beside the row without it, and a third
// time once the hog has ended: the machine's other load changes from one minute to the next. Each
// of these rows names the load average beside it. --hog runs only these three rows, with the model
// loaded once: a short run to repeat in the quiet minutes of a shared machine.
//
// --speech instead plays dictations of 20, 50 and 100 words at the pace of speech (150 words a
// minute) on 2 and 4 threads: the words the speech stream would have settled reach the service as
// the user speaks (every 1.6 s, all but the last 2 s of speech), so it fills the prompt ahead, and
// the time from key-up (the transcript handed over) to the cleaned text is measured, next to the
// same pass without filling ahead (the instructions cached by an earlier dictation either way),
// each the better of two passes.
// The speech stream's own work is not run here (bench_parakeet --stream measures it); its
// wait at key-up comes on top. --threads N plays on N threads only (to pin each count to its own
// cores).
//
// The weights are those bench_qwen3 writes (default $TMPDIR or /tmp, "sorvin-bench-qwen3-4b"):
// run it once first.
//
// Prompts: the tokenizer is the real Qwen3 vocabulary where tools/qwen-vocab has left it in the
// cache, so the token counts are the model's own. Else it is the tiny test model's, whose small
// vocabulary cuts text into about three times as many tokens, and prompts are cut by a stand-in of
// the real vocabulary's size instead: about 1.3 tokens per word, the chat template's special tokens
// around them. Answers: random weights never end one, so each ends where a clean-up ends,
// after as many tokens as its transcript has and one end token; the cap the service asks for is
// passed on unchanged and printed.
//
// Speculation: random weights accept no draft, so the decode passes here decide one token each.
// The clean pass with drafts is therefore also given at acceptance rates of 0.6, 0.8 and 0.9:
// the measured hit pass with its decode replaced by verify passes of the measured cost, drafts cut
// to what pays as the generation cuts them, each draft token accepted with that probability (the
// mean of many simulated answers).

#include "cleanup/LocalModelCleanupService.h"
#include "core/CpuName.h"
#include "core/MemoryHog.h"

#include "dictation/Transcript.h"
#include "inference/adapters/InferenceLocalModelRuntime.h"
#include "inference/core/Sampler.h"
#include "inference/core/ThreadPool.h"
#include "inference/lm/Generation.h"
#include "inference/lm/Qwen3Model.h"
#include "platform/Log.h"
#include "platform/linux/system/BootClock.h"
#include "support/QwenVocabulary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <map>

using namespace sorvin;

namespace {

using Steady = std::chrono::steady_clock;

double secondsSince(Steady::time_point t)
{
    return std::chrono::duration<double>(Steady::now() - t).count();
}

// The main thread sleeps in the event loop until the task's last step is posted to it.
template <class T>
T await(const Task<T> &task)
{
    while (!task.isDone())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return task.result();
}

class Silent final : public LogSink {
public:
    void write(const LogRecord &) override {}
};

// Qwen3's chat template around a user message, as its special and newline tokens.
const std::vector<int32_t> kTemplateHead{151644, 872, 198};
const std::vector<int32_t> kTemplateTail{151645, 198, 151644, 77091, 198, 151667, 271, 151668, 271};

// A stand-in of the real vocabulary's size: one token per word, a second for about three words
// in ten, ids fixed by the word so a repeated prefix gives repeated tokens.
std::vector<int32_t> wordSizedTokens(const QString &text)
{
    std::vector<int32_t> out = kTemplateHead;
    for (const QString &word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        const auto h = uint32_t(qHash(word, 0x5eed));
        out.push_back(int32_t(h % 150000));
        if (h / 150000 % 10 < 3)
            out.push_back(int32_t((h / 7) % 150000));
    }
    out.insert(out.end(), kTemplateTail.begin(), kTemplateTail.end());
    return out;
}

// What the last generation of the clean pass did.
struct PassRecord {
    int64_t promptTokens = 0;  // the input run (the suffix on a hit)
    int cap = 0;
    LocalGeneration generation;
};

// The real Qwen3 vocabulary when it is in the cache, else the tiny test model's.
QString tokenizerFolder()
{
    const QString real = QString::fromStdString(sorvin::test::qwenVocabularyFolder());
    if (QFile::exists(real + "/tokenizer.json"))
        return real;
    return QStringLiteral(SORVIN_SOURCE_DIR "/tests/fixtures/inference/tiny-qwen3");
}

bool realVocabulary()
{
    return !tokenizerFolder().startsWith(QStringLiteral(SORVIN_SOURCE_DIR));
}

// Cuts prompts with the stand-in unless the vocabulary is real, ends every answer after
// `answerTokens` as a trained model would end it, and keeps the figures of each generation; the
// warm-up (one token) is left alone.
class BenchSession final : public LocalModelSession {
public:
    BenchSession(LocalModelSession &inner, const int &answerTokens, PassRecord &record)
        : m_inner(inner), m_answerTokens(answerTokens), m_record(record)
    {
    }

    Result<std::vector<int32_t>> prepareUser(const QString &text) override
    {
        return realVocabulary() ? m_inner.prepareUser(text) : Result<std::vector<int32_t>>(wordSizedTokens(text));
    }
    std::unique_ptr<LocalModelCaches> newCaches() override { return m_inner.newCaches(); }
    Status prefill(const std::vector<int32_t> &tokens, LocalModelCaches &caches) override
    {
        return m_inner.prefill(tokens, caches);
    }
    Result<LocalGeneration> generate(std::vector<int32_t> input, LocalModelCaches &caches,
                                     const LocalGenerationParameters &params,
                                     const std::function<bool()> &goOn) override
    {
        const int64_t count = int64_t(input.size());
        const int cap = params.maxTokens.value_or(0);
        LocalGenerationParameters ended = params;
        if (ended.maxTokens && *ended.maxTokens > 1)
            ended.maxTokens = std::min(*ended.maxTokens, m_answerTokens);
        Result<LocalGeneration> g = m_inner.generate(std::move(input), caches, ended, goOn);
        if (g.ok() && cap > 1)
            m_record = PassRecord{count, cap, g.value()};
        return g;
    }

private:
    LocalModelSession &m_inner;
    const int &m_answerTokens;
    PassRecord &m_record;
};

class BenchModel final : public LocalModel {
public:
    BenchModel(std::shared_ptr<LocalModel> inner, const int &answerTokens, PassRecord &record)
        : m_inner(std::move(inner)), m_answerTokens(answerTokens), m_record(record)
    {
    }
    void perform(const std::function<void(LocalModelSession &)> &body) override
    {
        m_inner->perform([&](LocalModelSession &session) {
            BenchSession bench(session, m_answerTokens, m_record);
            body(bench);
        });
    }
    void waitForForegroundIdle() override { m_inner->waitForForegroundIdle(); }

private:
    std::shared_ptr<LocalModel> m_inner;
    const int &m_answerTokens;
    PassRecord &m_record;
};

class BenchRuntime final : public LocalModelRuntime {
public:
    int answerTokens = 1;
    PassRecord record;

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
        co_return std::shared_ptr<LocalModel>(std::make_shared<BenchModel>(loaded.value(), answerTokens, record));
    }
    QString downloadHost() const override { return QStringLiteral("huggingface.co"); }
    Task<LoadResult> download(QString, QString, QString, DownloadProgressHandler, std::stop_token) override
    {
        co_return Error::make(QStringLiteral("The benchmark never downloads."));
    }

private:
    InferenceLocalModelRuntime m_inner;
};

class NoLanguage final : public LanguageRecognizer {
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

// Tokens of a user message as the clean pass's session cuts it.
int64_t tokenCount(LocalModel &model, const QString &text)
{
    int64_t n = 0;
    model.perform([&](LocalModelSession &session) {
        auto tokens = session.prepareUser(text);
        n = tokens.ok() ? int64_t(tokens.value().size()) : 0;
    });
    return n;
}

// Seconds of a verify pass of 1 .. draft + 1 tokens after `context` positions, the best of five.
std::vector<double> verifyCosts(inference::lm::Qwen3Model &model, int64_t context, int draft)
{
    const int vocab = model.config().vocabSize;
    auto caches = model.makeCaches();
    std::vector<int32_t> tokens(static_cast<std::size_t>(context));
    inference::Random r(11);
    for (auto &t : tokens)
        t = int32_t(r.next() % 150000);
    (void)model.forward(tokens.data(), context, caches, nullptr);
    std::vector<float> logits(std::size_t(vocab) * std::size_t(draft + 1));
    std::vector<double> costs(std::size_t(draft + 2), 1e30);
    for (int run = 0; run < 5; ++run) {
        for (int n = 1; n <= draft + 1; ++n) {
            const auto start = Steady::now();
            (void)model.forward(tokens.data(), n, caches, logits.data(), n);
            costs[std::size_t(n)] = std::min(costs[std::size_t(n)], secondsSince(start));
            for (auto &c : caches)
                c.trim(n);
        }
    }
    return costs;
}

struct Modelled {
    double decodeSeconds = 0.0;
    double tokensPerStep = 0.0;
};

// Decoding `answer` tokens after the first: each step drafts what fits under the cap, cut as the
// generation cuts it (to what pays at the measured costs and the acceptance seen so far), each
// draft token is accepted with probability `rate` until one is refused, and the step decides one
// more.
Modelled modelDecode(const std::vector<double> &cost, int draft, int answer, double rate)
{
    std::vector<double> relative;
    for (std::size_t n = 1; n < cost.size(); ++n)
        relative.push_back(cost[n] / cost[1]);
    inference::Random r(3);
    const int trials = 2000;
    double seconds = 0.0, steps = 0.0;
    for (int trial = 0; trial < trials; ++trial) {
        int64_t acceptedSoFar = 0, judged = 0;
        for (int decided = 1; decided < answer;) {
            const double seen = (double(acceptedSoFar) + 3.0) / (double(judged) + 5.0);
            const auto k = int(inference::lm::worthwhileDraftLength(std::min(draft, answer - decided - 1), seen, relative));
            int accepted = 0;
            while (accepted < k && r.uniform() < rate)
                ++accepted;
            seconds += cost[std::size_t(k + 1)];
            steps += 1;
            decided += accepted + 1;
            acceptedSoFar += accepted;
            judged += accepted < k ? accepted + 1 : accepted;
        }
    }
    return Modelled{seconds / trials, double(answer - 1) * trials / steps};
}

// Runs the main thread's events until `at`.
void runUntil(Steady::time_point at)
{
    while (Steady::now() < at) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Key-up to cleaned text of dictations played at the pace of speech, with and without the prompt
// filled ahead; drafts as measured (random weights accept none) and modelled at 0.8.
void speechPace(LocalModelCleanupService &service, BenchRuntime &runtime, LocalModel &model,
                inference::lm::Qwen3Model &direct, const std::vector<int> &threadCounts)
{
    constexpr double kWordSeconds = 0.4, kSettleEvery = 1.6, kUnsettled = 2.0;
    const PromptBuilder builder;
    const int draft = LocalModelCleanupService::draftTokens;
    std::printf("%-8s %-6s %-34s %-34s %-22s\n", "threads", "words", "without: key-up s (new tok, prefill s)",
                "filled ahead: key-up s (new, prefill)", "at 0.8: without / ahead");
    for (int threads : threadCounts) {
        inference::ThreadPool::shared().resize(threads);
        for (int words : {20, 50, 100}) {
            const QString text = dictation(words);
            const QStringList spoken = text.split(' ');
            runtime.answerTokens = int(tokenCount(model, text) - tokenCount(model, {})) + 1;
            double keyUp[2] = {1e30, 1e30}, prefill[2] = {0, 0}, decode[2] = {0, 0};
            long fresh[2] = {0, 0};
            // Each way twice, alternated; the better pass of the two is kept (other work on the
            // machine only ever slows one down).
            for (int run = 0; run < 4; ++run) {
                const int ahead = run % 2;
                // An earlier dictation left the instructions in the cache.
                service.prefixCache().reset();
                (void)await(service.clean(QStringLiteral("hello"), builder, 600));
                const auto start = Steady::now();
                const double speech = words * kWordSeconds;
                for (double t = kSettleEvery; ahead && t < speech + kSettleEvery; t += kSettleEvery) {
                    const double at = std::min(t, speech);
                    runUntil(start + std::chrono::microseconds(int64_t(at * 1e6)));
                    const auto settled = qsizetype(std::max(0.0, (at - kUnsettled) / kWordSeconds));
                    if (settled > 0)
                        service.prefillAhead(spoken.mid(0, settled).join(' '), builder);
                }
                if (ahead)
                    runUntil(start + std::chrono::microseconds(int64_t(speech * 1e6)));
                const auto up = Steady::now();
                (void)await(service.clean(text, builder, 600));
                const double took = secondsSince(up);
                if (took >= keyUp[ahead])
                    continue;
                keyUp[ahead] = took;
                prefill[ahead] = runtime.record.generation.promptSeconds;
                decode[ahead] = runtime.record.generation.generateSeconds;
                fresh[ahead] = long(runtime.record.promptTokens);
            }
            const int64_t context = tokenCount(
                model, LocalModelCleanupService::chunkPrompt(builder.singlePrompt(), text, 0, builder));
            const std::vector<double> cost = verifyCosts(direct, context, draft);
            const Modelled m = modelDecode(cost, draft, int(runtime.record.generation.generatedTokens), 0.8);
            std::printf("%-8d %-6d %6.2f (%4ld, %5.2f)%19s %6.2f (%4ld, %5.2f)%19s %5.2f / %-5.2f\n", threads, words,
                        keyUp[0], fresh[0], prefill[0], "", keyUp[1], fresh[1], prefill[1], "",
                        keyUp[0] - decode[0] + m.decodeSeconds, keyUp[1] - decode[1] + m.decodeSeconds);
            std::fflush(stdout);
        }
    }
    std::printf("measured: key-up s (the pass, from the transcript handed over to the cleaned text, the better of "
                "two), new tokens (prefilled at key-up) and their prefill s; modelled: at 0.8, the measured pass with its decode replaced by verify passes "
                "of the measured cost, each draft token accepted with probability 0.8\n");
}

}  // namespace

// The clean pass on a prefix hit `hits` times: its wall time, prefill and decode each time.
struct HitPasses {
    std::vector<double> passes, prefill, decode;
};
HitPasses hitPasses(LocalModelCleanupService &service, BenchRuntime &runtime, const QString &text, int hits)
{
    HitPasses out;
    for (int i = 0; i < hits; ++i) {
        const auto start = Steady::now();
        (void)await(service.clean(text, PromptBuilder{}, 600));
        out.passes.push_back(secondsSince(start));
        out.prefill.push_back(runtime.record.generation.promptSeconds);
        out.decode.push_back(runtime.record.generation.generateSeconds);
    }
    return out;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    BootClock clock;
    Clock::setCurrent(&clock);
    Logger::setSink(std::make_shared<Silent>());

    const char *tmp = std::getenv("TMPDIR");
    bool speech = false, hogOnly = false;
    double leaveGB = 3.0;
    QString given;
    std::vector<int> speechThreads{2, 4};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--speech") == 0)
            speech = true;
        else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            speechThreads = {std::max(1, std::atoi(argv[++i]))};
        else if (std::strcmp(argv[i], "--hog") == 0)
            hogOnly = true;
        else if (std::strcmp(argv[i], "--leave") == 0 && i + 1 < argc)
            leaveGB = std::atof(argv[++i]);
        else
            given = QString::fromLocal8Bit(argv[i]);
    }
    const QString weights = !given.isEmpty() ? given : QString::fromLocal8Bit(tmp ? tmp : "/tmp") + "/sorvin-bench-qwen3-4b";
    if (!QFile::exists(weights + "/complete")) {
        std::fprintf(stderr, "No random-weight model in %s: run bench_qwen3 first.\n", qPrintable(weights));
        return 1;
    }
    const int all = inference::ThreadPool::hardwareThreads();
    inference::ThreadPool::shared().resize(4);

    QTemporaryDir base;
    BenchRuntime runtime;
    NoLanguage language;
    LocalModelCleanupService service(runtime, language, base.path());
    if (!linkModel(weights, service.modelDirectory())) {
        std::fprintf(stderr, "Could not lay out the model folder under %s.\n", qPrintable(base.path()));
        return 1;
    }
    service.refreshIsDownloaded();
    std::printf("%s\nQwen3-4B shape, random 4-bit weights; prompts cut by %s; drafts of up to %d tokens\n",
                sorvin::bench::machineLine().c_str(), realVocabulary() ? qPrintable(tokenizerFolder()) : "a stand-in of the real vocabulary's size",
                LocalModelCleanupService::draftTokens);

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
    std::printf("cold load from disk: %.2f s\nwarm-up (one token): %.2f s (4 threads)\n", loadAndWarm - warmUp, warmUp);

    // The same weights once more, for the cost of verify passes.
    std::unique_ptr<inference::lm::Qwen3Model> direct;
    if (speech || !hogOnly) {
        auto second = inference::lm::Qwen3Model::load(weights.toStdString());
        if (!second) {
            std::fprintf(stderr, "%s\n", qPrintable(second.error().description));
            return 1;
        }
        direct = std::move(second.value());
    }

    if (speech) {
        speechPace(service, runtime, *loaded.value(), *direct, speechThreads);
        return 0;
    }

    const int hits = 5;
    for (int threads : {4, all}) {
        inference::ThreadPool::shared().resize(threads);
        for (int words : {20, 100}) {
            if (hogOnly && words != 20)
                break;
            const QString text = dictation(words);
            runtime.answerTokens = int(tokenCount(*loaded.value(), text) - tokenCount(*loaded.value(), {})) + 1;
            service.prefixCache().reset();
            start = Steady::now();
            (void)await(service.clean(text, PromptBuilder{}, 600));
            const double miss = secondsSince(start);
            auto [passes, prefill, decode] = hitPasses(service, runtime, text, hits);
            const PassRecord &r = runtime.record;
            const LocalGeneration &g = r.generation;
            std::printf("%3d words, %d threads: miss %.2f s; hit min %.2f s, median %.2f s of %d (%ld new tokens, "
                        "%ld generated of a cap of %d; prefill %.0f ms, decode %.0f ms (medians), %.2f tokens per "
                        "decode pass), load average %s\n",
                        words, threads, miss, *std::min_element(passes.begin(), passes.end()), median(passes), hits,
                        long(r.promptTokens), long(g.generatedTokens), r.cap, 1e3 * median(prefill),
                        1e3 * median(decode),
                        g.decodeSteps ? double(g.generatedTokens - 1) / double(g.decodeSteps) : 0.0,
                        sorvin::bench::loadAverage().c_str());
            std::fflush(stdout);
            if (words != 20)
                continue;
            if (threads == 4) {
                // The same hits while a second process holds most of the available memory.
                if (auto hog = sorvin::bench::MemoryHog::start(uint64_t(leaveGB * 1e9))) {
                    const auto busy = hitPasses(service, runtime, text, hits);
                    std::printf("%3d words, %d threads, memory hog of %.1f GB (%.1f GB left available): hit min %.2f s, "
                                "median %.2f s (%.2f times the row without it; prefill %.0f ms, decode %.0f ms), "
                                "resident %.2f GB for %s, load average %s%s\n",
                                words, threads, double(hog->bytes()) / 1e9,
                                double(sorvin::bench::memInfoBytes("MemAvailable")) / 1e9,
                                *std::min_element(busy.passes.begin(), busy.passes.end()), median(busy.passes),
                                median(busy.passes) / median(passes), 1e3 * median(busy.prefill),
                                1e3 * median(busy.decode), double(sorvin::bench::selfStatusBytes("VmRSS")) / 1e9,
                                direct ? "the two copies of the model" : "the model",
                                sorvin::bench::loadAverage().c_str(),
                                hog->alive() ? "" : "; the kernel ended the hog meanwhile");
                    hog.reset();
                    const auto after = hitPasses(service, runtime, text, hits);
                    // The machine's other load drifts meanwhile: the hog's row against the mean of the
                    // rows before and after it.
                    std::printf("%3d words, %d threads, the hog ended: hit min %.2f s, median %.2f s (%.2f times the "
                                "first row without it; prefill %.0f ms, decode %.0f ms; the hog's row %.2f times the "
                                "mean of the rows before and after it), load average %s\n",
                                words, threads, *std::min_element(after.passes.begin(), after.passes.end()),
                                median(after.passes), median(after.passes) / median(passes),
                                1e3 * median(after.prefill), 1e3 * median(after.decode),
                                2 * median(busy.passes) / (median(passes) + median(after.passes)),
                                sorvin::bench::loadAverage().c_str());
                } else {
                    std::printf("memory hog: could not hold the available memory less %.1f GB\n", leaveGB);
                }
                std::fflush(stdout);
            }
            if (hogOnly)
                return 0;
            // The whole prompt was the context of the suffix's last token.
            const int64_t context = tokenCount(
                *loaded.value(),
                LocalModelCleanupService::chunkPrompt(PromptBuilder{}.singlePrompt(), text, 0, PromptBuilder{}));
            const int draft = LocalModelCleanupService::draftTokens;
            const std::vector<double> cost = verifyCosts(*direct, context, draft);
            const double others = median(passes) - median(prefill) - median(decode);
            std::printf("    verify pass of");
            for (int n = 1; n <= draft + 1; ++n)
                std::printf(" %d", n);
            std::printf(" tokens:");
            for (int n = 1; n <= draft + 1; ++n)
                std::printf(" %.0f", 1e3 * cost[std::size_t(n)]);
            std::printf(" ms (%.2fx of one for %d); with drafts accepted at", cost[std::size_t(draft + 1)] / cost[1],
                        draft + 1);
            for (double rate : {0.6, 0.8, 0.9}) {
                const Modelled m = modelDecode(cost, draft, int(g.generatedTokens), rate);
                std::printf("%s %.1f: %.2f s (%.1f tokens per pass)", rate == 0.6 ? "" : ",", rate,
                            median(prefill) + m.decodeSeconds + others, m.tokensPerStep);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
        if (threads == all)
            break;
    }
    return 0;
}
