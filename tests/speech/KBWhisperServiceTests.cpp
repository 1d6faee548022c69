#include "speech/KBWhisperService.h"

#include "KBWhisperTestDoubles.h"
#include "inference/adapters/InferenceWhisperRuntime.h"
#include "inference/whisper/TinyWhisper.h"
#include "inference/whisper/WhisperDecoding.h"
#include "support/LogCapture.h"
#include "support/RunToEnd.h"
#include "support/VirtualClock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvin;
using sorvin::test::LogCapture;
using sorvin::test::ScriptedWhisperRuntime;
using sorvin::test::VirtualClock;

namespace {

class KBWhisperServiceTest : public ::testing::Test {
protected:
    template <class F>
    std::optional<QString> run(F f)
    {
        return test::runToEnd(clock, std::move(f));
    }

    QString modelFolder() const { return base.path() + QStringLiteral("/models/KBLab/kb-whisper-small"); }
    void placeModel() { sorvin::test::placeModelFiles(modelFolder(), KBWhisperService::modelFiles()); }

    VirtualClock clock;
    QTemporaryDir base;
    ScriptedWhisperRuntime runtime;
};

}  // namespace

TEST_F(KBWhisperServiceTest, TheDiskTestWantsEveryFileOfTheModel)
{
    struct Case {
        const char *name;
        QStringList files;
        bool downloaded;
    };
    const Case cases[] = {
        {"nothing", {}, false},
        {"all three", {"config.json", "model.safetensors", "tokenizer.json"}, true},
        {"no tokenizer", {"config.json", "model.safetensors"}, false},
        {"no weights", {"config.json", "tokenizer.json"}, false},
        {"no config", {"model.safetensors", "tokenizer.json"}, false},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        sorvin::test::placeModelFiles(dir.path() + "/models/KBLab/kb-whisper-small", c.files);
        KBWhisperService service(runtime, dir.path());
        EXPECT_EQ(service.isDownloaded.get(), c.downloaded) << c.name;
        EXPECT_EQ(service.modelFolder(), dir.path() + "/models/KBLab/kb-whisper-small");
        EXPECT_EQ(service.tokenizerFile(), service.modelFolder() + "/tokenizer.json");
    }
}

TEST_F(KBWhisperServiceTest, WithoutTheModelLoadingThrowsNotDownloadedAndStartsNothing)
{
    KBWhisperService service(runtime, base.path());
    std::optional<SpeechError::Kind> kind;
    run([&]() -> Task<void> {
        try {
            co_await service.loadPipeline();
        } catch (const SpeechError &e) {
            kind = e.kind();
        }
    });
    EXPECT_EQ(kind, SpeechError::Kind::modelNotDownloaded);
    EXPECT_EQ(runtime.creates, 0);
}

TEST_F(KBWhisperServiceTest, LoadsOnceForConcurrentCallersAndWarmsUp)
{
    placeModel();
    KBWhisperService service(runtime, base.path());
    LogCapture logs;
    runtime.holdCreate = true;
    std::shared_ptr<WhisperRecognizer> first, second;
    bool firstDone = false, secondDone = false;
    auto a = spawn([&]() -> Task<void> { first = co_await service.loadPipeline(); firstDone = true; });
    auto b = spawn([&]() -> Task<void> { second = co_await service.loadPipeline(); secondDone = true; });
    clock.runUntilIdle();
    EXPECT_FALSE(firstDone);
    runtime.holdCreate = false;
    runtime.gate.resume(0);
    clock.runUntilIdle();
    ASSERT_TRUE(firstDone && secondDone);
    EXPECT_EQ(first, second);
    EXPECT_EQ(runtime.creates, 1);

    ASSERT_EQ(runtime.configs.size(), 1u);
    EXPECT_EQ(runtime.configs[0].modelFolder, modelFolder());
    EXPECT_EQ(runtime.configs[0].tokenizerFolder, base.path());
    EXPECT_TRUE(runtime.configs[0].prewarm && runtime.configs[0].load && !runtime.configs[0].download);

    // The warm-up: 3 s of synthetic audio, 8 tokens at most, no thresholds, no blank suppression.
    ASSERT_EQ(runtime.calls.size(), 1u);
    EXPECT_EQ(runtime.calls[0].samples, 48000u);
    EXPECT_EQ(runtime.calls[0].options, KBWhisperService::warmUpOptions());
    const auto &w = runtime.calls[0].options;
    EXPECT_EQ(w.language, "sv");
    EXPECT_EQ(w.sampleLength, 8);
    EXPECT_EQ(w.temperatureFallbackCount, 5);
    EXPECT_FALSE(w.suppressBlank);
    EXPECT_FALSE(w.compressionRatioThreshold || w.logProbThreshold || w.firstTokenLogProbThreshold || w.noSpeechThreshold);

    const QStringList lines = logs.messages("KBWhisper");
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Warm-up decode 0 seconds: 8.000000 tokens");
    EXPECT_EQ(lines[1], "Model load took 0 seconds");
}

TEST_F(KBWhisperServiceTest, AFailedWarmUpStillGivesAUsableRecognizer)
{
    placeModel();
    KBWhisperService service(runtime, base.path());
    LogCapture logs;
    runtime.warmUpError = QStringLiteral("decoder exploded");
    runtime.results.push_back({{QStringLiteral("hej"), {}}});
    QString text;
    EXPECT_FALSE(run([&]() -> Task<void> { text = co_await service.transcribe(std::vector<float>(2, 0.1f), QString("sv")); }));
    EXPECT_EQ(text, "hej");
    int errors = 0;
    for (const LogRecord &r : logs.records()) {
        if (r.level == LogLevel::error) {
            ++errors;
            EXPECT_EQ(r.message, "Warm-up decode failed: decoder exploded");
        }
    }
    EXPECT_EQ(errors, 1);
}

TEST_F(KBWhisperServiceTest, AFailedLoadIsRethrownAndTheNextCallTriesAgain)
{
    placeModel();
    KBWhisperService service(runtime, base.path());
    LogCapture logs;
    runtime.createError = QStringLiteral("bad weights");
    runtime.createFailsOnce = true;
    EXPECT_EQ(run([&]() -> Task<void> { co_await service.loadPipeline(); }), "bad weights");
    EXPECT_TRUE(logs.contains("Model load took 0 seconds"));
    EXPECT_FALSE(service.isLoaded());
    EXPECT_FALSE(run([&]() -> Task<void> { co_await service.loadPipeline(); }));
    EXPECT_EQ(runtime.creates, 2);
    EXPECT_TRUE(service.isLoaded());
}

TEST_F(KBWhisperServiceTest, DownloadFetchesTheListedFilesThenLoadsTheModel)
{
    KBWhisperService service(runtime, base.path());
    runtime.holdDownload = true;
    std::vector<std::optional<double>> progress;
    auto sub = service.downloadProgress.onChange([&](const std::optional<double> &p) { progress.push_back(p); });
    bool done = false;
    auto first = spawn([&]() -> Task<void> { co_await service.download(); done = true; });
    clock.runUntilIdle();
    EXPECT_EQ(service.downloadProgress.get(), 0.0);
    service.publishDownloadProgress(0.5);
    clock.runUntilIdle();
    EXPECT_EQ(service.downloadProgress.get(), 0.5);

    // A second download while one runs does nothing.
    auto second = spawn([&]() -> Task<void> { co_await service.download(); });
    clock.runUntilIdle();
    EXPECT_EQ(runtime.downloads, 1);

    runtime.holdDownload = false;
    runtime.gate.resume(0);
    clock.runUntilIdle();
    ASSERT_TRUE(done);
    EXPECT_EQ(runtime.lastDownload, (QStringList{base.path(), "KBLab/kb-whisper-small", "main"}));
    EXPECT_EQ(runtime.lastFiles, (QStringList{"config.json", "model.safetensors", "tokenizer.json"}));
    EXPECT_TRUE(service.isDownloaded.get());
    EXPECT_TRUE(service.isLoaded());
    EXPECT_FALSE(service.downloadProgress.get());
    EXPECT_FALSE(service.lastError.get());
    EXPECT_EQ(progress.back(), std::nullopt);

    // A report that comes after the download ended does not bring the progress back.
    service.publishDownloadProgress(0.9);
    clock.runUntilIdle();
    EXPECT_FALSE(service.downloadProgress.get());

    // Downloading again replaces the loaded recogniser.
    std::shared_ptr<WhisperRecognizer> before, after;
    run([&]() -> Task<void> { before = co_await service.loadPipeline(); });
    run([&]() -> Task<void> { co_await service.download(); });
    run([&]() -> Task<void> { after = co_await service.loadPipeline(); });
    EXPECT_EQ(runtime.creates, 2);
    EXPECT_NE(before, after);
}

// A download the user cancels stops its transfer and ends without an error or a load.
TEST_F(KBWhisperServiceTest, ACancelledDownloadEndsWithoutAnErrorOrALoad)
{
    KBWhisperService service(runtime, base.path());
    runtime.holdDownload = true;
    bool done = false;
    auto running = spawn([&]() -> Task<void> { co_await service.download(); done = true; });
    clock.runUntilIdle();
    ASSERT_TRUE(service.downloadProgress.get());
    service.cancelModelDownload();
    clock.runUntilIdle();
    EXPECT_TRUE(done);
    EXPECT_FALSE(service.downloadProgress.get());
    EXPECT_FALSE(service.lastError.get());
    EXPECT_FALSE(service.isDownloaded.get());
    EXPECT_EQ(runtime.creates, 0);
}

TEST_F(KBWhisperServiceTest, AFailedDownloadOrBuildIsPublishedAsTheLastError)
{
    struct Case {
        const char *name;
        std::optional<QString> downloadError, createError;
        QString expected;
    };
    const Case cases[] = {
        {"download", QStringLiteral("no network"), std::nullopt, "Could not download the KB-Whisper model: no network"},
        {"build", std::nullopt, QStringLiteral("bad weights"), "Could not download the KB-Whisper model: bad weights"},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        ScriptedWhisperRuntime r;
        r.downloadError = c.downloadError;
        r.createError = c.createError;
        KBWhisperService service(r, dir.path());
        service.lastError = QStringLiteral("older failure");
        EXPECT_FALSE(run([&]() -> Task<void> { co_await service.download(); })) << c.name;
        EXPECT_EQ(service.lastError.get(), c.expected) << c.name;
        EXPECT_FALSE(service.downloadProgress.get());
        EXPECT_FALSE(service.isLoaded());
        // The disk test ran again: files that did arrive count.
        EXPECT_EQ(service.isDownloaded.get(), !c.downloadError) << c.name;
    }
}

TEST_F(KBWhisperServiceTest, TranscribesWithTheTranscriptionOptionsAndLogsTheTimings)
{
    placeModel();
    KBWhisperService service(runtime, base.path());
    LogCapture logs;
    runtime.results.push_back({{QStringLiteral(" Hej och"), {1.234, 42, 0.567}}, {QStringLiteral("välkommen. "), {}}});
    QString text;
    EXPECT_FALSE(run([&]() -> Task<void> { text = co_await service.transcribe(std::vector<float>(1600, 0.f), QString("sv")); }));
    EXPECT_EQ(text, "Hej och välkommen.");
    ASSERT_EQ(runtime.calls.size(), 2u);
    EXPECT_EQ(runtime.calls[1].samples, 1600u);
    const WhisperDecodingOptions &o = runtime.calls[1].options;
    EXPECT_EQ(o, KBWhisperService::transcriptionOptions("sv"));
    EXPECT_EQ(o.language, "sv");
    EXPECT_FALSE(o.translate || o.detectLanguage || o.wordTimestamps);
    EXPECT_TRUE(o.withoutTimestamps && o.suppressBlank && o.skipSpecialTokens && o.usePrefillPrompt);
    EXPECT_EQ(o.temperature, 0.0f);
    EXPECT_EQ(o.temperatureFallbackCount, 1);
    EXPECT_EQ(o.sampleLength, 224);
    EXPECT_EQ(o.topK, 5);
    EXPECT_EQ(o.compressionRatioThreshold, 2.4f);
    EXPECT_EQ(o.logProbThreshold, -1.0f);
    EXPECT_EQ(o.firstTokenLogProbThreshold, -1.5f);
    EXPECT_EQ(o.noSpeechThreshold, 0.6f);
    EXPECT_TRUE(logs.contains("encode 1.23 s, 42 tokens in 0.57 s"));

    // No result: nothing to log, the empty text.
    run([&]() -> Task<void> { text = co_await service.transcribe(std::vector<float>(1, 0.f), QString("sv")); });
    EXPECT_EQ(text, "");
    EXPECT_EQ(logs.messages("KBWhisper").filter("encode").size(), 1);
}

TEST_F(KBWhisperServiceTest, ResultsJoinWithSingleSpaces)
{
    struct Case {
        std::vector<QString> texts;
        QString joined;
    };
    const Case cases[] = {
        {{}, ""},
        {{"en"}, "en"},
        {{" Hej", "då "}, "Hej då"},
        {{"a ", " b"}, "a  b"},       // three spaces become two
        {{"a\n", "b"}, "a\n b"},
        {{"  x  "}, "x"},
    };
    for (const Case &c : cases) {
        std::vector<WhisperResult> results;
        for (const QString &t : c.texts)
            results.push_back({t, {}});
        EXPECT_EQ(KBWhisperService::joinResults(results), c.joined) << c.texts.size();
    }
}

TEST_F(KBWhisperServiceTest, RecordsTranscriptionFailures)
{
    KBWhisperService service(runtime, base.path());
    service.recordTranscriptionFailure(std::make_exception_ptr(std::runtime_error("out of memory")));
    EXPECT_EQ(service.lastError.get(), "KB-Whisper transcription failed: out of memory");
}

TEST_F(KBWhisperServiceTest, PreloadStartsOnlyWithTheModelOnDisk)
{
    KBWhisperService missing(runtime, base.path());
    missing.preloadIfDownloaded();
    clock.runUntilIdle();
    EXPECT_EQ(runtime.creates, 0);

    placeModel();
    KBWhisperService present(runtime, base.path());
    present.preloadIfDownloaded();
    clock.runUntilIdle();
    EXPECT_EQ(runtime.creates, 1);
    EXPECT_TRUE(present.isLoaded());
}

// A model whose weights compute values that are not numbers failed every Swedish dictation
// alike and was never marked damaged, so each one waited for the next engine after key-up. Now
// a transcription that says so marks it damaged (the plan stops sending dictations to it); any
// other failure does not. A download then fetches every file again: the old ones, which look
// complete, are removed first.
TEST_F(KBWhisperServiceTest, DamagedWeightsMarkTheModelDamagedUntilADownloadReplacesIt)
{
    placeModel();
    const struct {
        const char *name;
        std::optional<QString> damaged, other;
        bool marked;
    } cases[] = {
        {"weights that are not numbers", QStringLiteral("The Whisper model computes values that are not numbers."), {}, true},
        {"out of memory", {}, QStringLiteral("out of memory"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KBWhisperService service(runtime, base.path());
        LogCapture logs;
        runtime.transcribeDamaged = c.damaged;
        runtime.transcribeError = c.other;
        std::exception_ptr failure;
        EXPECT_FALSE(run([&]() -> Task<void> {
            try {
                co_await service.transcribe(std::vector<float>(2, 0.1f), QStringLiteral("sv"));
            } catch (...) {
                failure = std::current_exception();
            }
        }));
        ASSERT_TRUE(failure);
        service.recordTranscriptionFailure(failure);
        EXPECT_EQ(service.damage.get().has_value(), c.marked);
        EXPECT_EQ(service.isUsable(), !c.marked);
        EXPECT_EQ(service.modelDamage().get(), service.damage.get()) << "what the plan sees";
        EXPECT_EQ(logs.contains(QStringLiteral("KB-Whisper model damaged: ") + c.damaged.value_or(QString())), c.marked);
        if (!c.marked)
            continue;
        runtime.transcribeDamaged.reset();
        EXPECT_FALSE(run([&]() -> Task<void> { co_await service.download(); }));
        EXPECT_TRUE(runtime.filesFoundBeforeDownload.isEmpty()) << runtime.filesFoundBeforeDownload.join(u' ').toStdString();
        EXPECT_FALSE(service.damage.get());
        EXPECT_TRUE(service.isUsable());
    }
}

// The tiny model with damaged weights through the real runtime: rounded to int8 they fail the
// load, elsewhere the warm-up decode computes no numbers; either way the model is marked damaged
// with the reason before any dictation reaches it.
TEST(KBWhisperWithRuntime, ATinyModelWithDamagedWeightsIsMarkedDamagedWhenItLoads)
{
    namespace wh = inference::whisper;
    const struct {
        const char *name;
        const char *tensor;
        QString reason;
    } cases[] = {
        {"a rounded weight", "model.decoder.layers.0.fc1.weight",
         QStringLiteral("Whisper model: model.decoder.layers.0.fc1.weight holds values that are not numbers: the weights "
                        "are damaged")},
        {"an encoder bias", "model.encoder.layers.0.fc1.bias", wh::modelNotNumbersError().description},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        LogCapture logs;
        QTemporaryDir base;
        InferenceWhisperRuntime runtime(QUrl(QStringLiteral("http://127.0.0.1:9")));
        KBWhisperService service(runtime, base.path());
        wh::writeChangedWhisper(service.modelFolder().toStdString(), inference::settingWeights(c.tensor, std::nanf(""), true));
        service.refresh();
        ASSERT_TRUE(service.isUsable());
        bool failed = false;
        auto load = spawn([&]() -> Task<void> {
            try {
                co_await service.loadPipeline();
            } catch (...) {
                failed = true;
            }
        });
        ASSERT_TRUE(sorvin::test::spinUntil([&] {
            clock.runUntilIdle();
            return failed;
        }));
        EXPECT_EQ(service.damage.get(), c.reason);
        EXPECT_FALSE(service.isUsable());
        EXPECT_FALSE(service.isLoaded());
        EXPECT_TRUE(logs.contains(QStringLiteral("KB-Whisper model damaged: ") + c.reason));
    }
}
