#include "inference/core/Safetensors.h"
#include "inference/parakeet/ParakeetModel.h"
#include "inference/parakeet/Transcriber.h"
#include "inference/parakeet/TinyParakeet.h"
#include "inference/hub/FakeHub.h"
#include "inference/adapters/InferenceParakeetPackage.h"
#include "speech/ParakeetService.h"
#include "speech/ParakeetTranscriptionEngine.h"
#include "speech/SpeechError.h"
#include "support/BufferedParakeetStream.h"
#include "support/LogCapture.h"

#include <QCoreApplication>
#include "support/RunToEnd.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <stdexcept>

using namespace sorvin;
using sorvin::test::LogCapture;
using sorvin::test::VirtualClock;

namespace {

struct FakeModels final : ParakeetModels {
    explicit FakeModels(QString from) : folder(std::move(from)) {}
    QString folder;
};

struct FakeState final : ParakeetDecoderState {};

// A speech package whose outcomes the test scripts. Loads can be held open to overlap callers.
class ScriptedPackage final : public ParakeetSpeechPackage {
public:
    class Transcriber final : public ParakeetTranscriber {
    public:
        explicit Transcriber(ScriptedPackage &p) : package(p) {}
        Task<void> initialize(std::shared_ptr<ParakeetModels> models) override
        {
            initializedWith = std::dynamic_pointer_cast<FakeModels>(models);
            if (package.holdInitialize) {
                package.gate = Continuation<int>();
                co_await package.gate;
            }
            if (package.initializeError)
                throw std::runtime_error(package.initializeError->toStdString());
        }
        Task<int> decoderLayerCount() override { co_return 2; }
        Task<std::shared_ptr<ParakeetDecoderState>> makeDecoderState(int layers) override
        {
            package.stateLayers = layers;
            co_return std::make_shared<FakeState>();
        }
        Task<ParakeetRecognition> transcribe(std::vector<float> samples,
                                             std::shared_ptr<ParakeetDecoderState> state) override
        {
            ++package.transcriptions;
            package.lastSamples = std::move(samples);
            EXPECT_TRUE(std::dynamic_pointer_cast<FakeState>(state));
            if (package.transcribeError)
                throw SpeechError(SpeechError::Kind::other, *package.transcribeError);
            co_return package.recognition;
        }
        Task<std::shared_ptr<ParakeetStream>> startStream(std::shared_ptr<ParakeetDecoderState> state) override
        {
            if (package.streamError)
                throw std::runtime_error(package.streamError->toStdString());
            auto stream = std::make_shared<sorvin::test::BufferedParakeetStream>(*this, std::move(state));
            package.streams.push_back(stream);
            co_return stream;
        }
        ScriptedPackage &package;
        std::shared_ptr<FakeModels> initializedWith;
    };

    QString defaultModelFolder() const override { return QStringLiteral("/models/default"); }
    bool modelsExist(const QString &folder) const override
    {
        EXPECT_EQ(folder, defaultModelFolder());
        return onDisk;
    }
    Task<QString> downloadModels(DownloadProgressHandler progress, std::stop_token stop) override
    {
        ++downloads;
        for (const DownloadProgress &f : progressSteps)
            progress(f);
        if (holdDownload) {
            gate = Continuation<int>();
            std::stop_callback resume(stop, [this] { gate.resume(0); });
            co_await gate;
        }
        if (stop.stop_requested())
            throw std::runtime_error("The download was cancelled.");
        if (downloadError)
            throw std::runtime_error(downloadError->toStdString());
        onDisk = onDiskAfterDownload;
        co_return QStringLiteral("/models/downloaded");
    }
    void removeModels() override
    {
        ++removals;
        onDisk = false;
    }
    Task<std::shared_ptr<ParakeetModels>> loadModels(QString folder) override
    {
        ++folderLoads;
        co_return std::make_shared<FakeModels>(folder);
    }
    Task<std::shared_ptr<ParakeetModels>> loadModelsFromDefaultFolder() override
    {
        ++defaultLoads;
        if (defaultLoadError)
            throw std::runtime_error(defaultLoadError->toStdString());
        co_return std::make_shared<FakeModels>(defaultModelFolder());
    }
    std::shared_ptr<ParakeetTranscriber> createTranscriber() override
    {
        auto t = std::make_shared<Transcriber>(*this);
        transcribers.push_back(t);
        return t;
    }
    // One word per token: the word contract itself is the runtime's and tested there.
    std::vector<ParakeetMergedWord> mergeTokenTimings(const std::vector<ParakeetTokenTiming> &tokens) const override
    {
        std::vector<ParakeetMergedWord> words;
        for (const auto &t : tokens)
            words.push_back({t.token, t.startTime, t.endTime});
        return words;
    }

    bool onDisk = false;
    bool onDiskAfterDownload = true;
    bool holdDownload = false;
    bool holdInitialize = false;
    std::vector<DownloadProgress> progressSteps;
    std::optional<QString> downloadError, defaultLoadError, initializeError, transcribeError, streamError;
    ParakeetRecognition recognition;
    Continuation<int> gate;
    int downloads = 0, folderLoads = 0, defaultLoads = 0, transcriptions = 0, stateLayers = 0, removals = 0;
    std::vector<float> lastSamples;
    std::vector<std::shared_ptr<Transcriber>> transcribers;
    std::vector<std::shared_ptr<sorvin::test::BufferedParakeetStream>> streams;
};

std::vector<ParakeetTokenTiming> tokensOf(const std::vector<QString> &words)
{
    std::vector<ParakeetTokenTiming> tokens;
    double t = 0;
    for (const QString &w : words) {
        tokens.push_back({w, 0, t, t + 0.3, 0.9f});
        t += 0.5;
    }
    return tokens;
}

class ParakeetServiceTest : public ::testing::Test {
protected:
    template <class F>
    std::optional<QString> run(F f)
    {
        return test::runToEnd(clock, std::move(f));
    }
    std::shared_ptr<ParakeetTranscriber> load(ParakeetService &service)
    {
        std::shared_ptr<ParakeetTranscriber> t;
        run([&]() -> Task<void> { t = co_await service.loadManager(); });
        return t;
    }

    VirtualClock clock;
    ScriptedPackage package;
};

}  // namespace

TEST_F(ParakeetServiceTest, StartsFromTheDiskAndLoadsOnce)
{
    EXPECT_FALSE(ParakeetService(package).isDownloaded.get());
    package.onDisk = true;
    ParakeetService service(package);
    EXPECT_TRUE(service.isDownloaded.get());
    EXPECT_FALSE(service.downloadProgress.get());
    EXPECT_FALSE(service.lastError.get());

    auto first = load(service);
    auto second = load(service);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(package.defaultLoads, 1);
    ASSERT_EQ(package.transcribers.size(), 1u);
    ASSERT_TRUE(package.transcribers[0]->initializedWith);
    EXPECT_EQ(package.transcribers[0]->initializedWith->folder, "/models/default");
}

// A preload that fails is no longer swallowed: the log has its reason.
TEST_F(ParakeetServiceTest, AFailedPreloadIsLoggedWithItsReason)
{
    LogCapture logs;
    package.onDisk = true;
    package.defaultLoadError = QStringLiteral("disk unreadable");
    ParakeetService service(package);
    service.preloadIfDownloaded();
    clock.runUntilIdle();
    EXPECT_EQ(package.defaultLoads, 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("preloading the speech model failed: disk unreadable")))
        << logs.messages().join(u'\n').toStdString();
}

TEST_F(ParakeetServiceTest, WithoutAModelLoadingFailsAsNotDownloaded)
{
    ParakeetService service(package);
    std::optional<SpeechError::Kind> kind;
    SpeechError::Origin origin = SpeechError::Origin::unknown;
    run([&]() -> Task<void> {
        try {
            co_await service.loadManager();
        } catch (const SpeechError &e) {
            kind = e.kind();
            origin = e.origin();
        }
    });
    EXPECT_EQ(kind, SpeechError::Kind::modelNotDownloaded);
    EXPECT_EQ(origin, SpeechError::Origin::parakeet);
    EXPECT_EQ(package.defaultLoads, 0);
}

TEST_F(ParakeetServiceTest, ConcurrentCallersShareOneLoadAndAFailedLoadIsRetried)
{
    package.onDisk = true;
    package.holdInitialize = true;
    ParakeetService service(package);
    std::shared_ptr<ParakeetTranscriber> a, b;
    auto first = spawn([&]() -> Task<void> { a = co_await service.loadManager(); });
    auto second = spawn([&]() -> Task<void> { b = co_await service.loadManager(); });
    clock.runUntilIdle();
    EXPECT_FALSE(a || b);
    package.gate.resume(0);
    clock.runUntilIdle();
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(package.transcribers.size(), 1u);

    ScriptedPackage failing;
    failing.onDisk = true;
    failing.defaultLoadError = QStringLiteral("disk unreadable");
    ParakeetService retrying(failing);
    EXPECT_EQ(run([&] { return retrying.loadManager(); }), "disk unreadable");
    failing.defaultLoadError.reset();
    EXPECT_FALSE(run([&] { return retrying.loadManager(); }));
    EXPECT_EQ(failing.defaultLoads, 2);
}

// Files on disk that do not load (cut short, a link to a text file, sizes no model has) used to
// leave the model "ready" for good: now the service marks it damaged with the reason, logs it,
// stops counting on it, and a download replaces every file.
TEST_F(ParakeetServiceTest, AModelThatDoesNotLoadIsDamagedUntilADownloadReplacesIt)
{
    LogCapture logs;
    package.onDisk = true;
    package.defaultLoadError = QStringLiteral("model.safetensors: the file ended early");
    ParakeetService service(package);
    EXPECT_TRUE(service.isUsable());
    EXPECT_EQ(run([&] { return service.loadManager(); }), "model.safetensors: the file ended early");
    EXPECT_EQ(service.damage.get(), QStringLiteral("model.safetensors: the file ended early"));
    EXPECT_TRUE(service.isDownloaded.get());
    EXPECT_FALSE(service.isUsable());
    EXPECT_TRUE(logs.contains(QStringLiteral("Parakeet model damaged: model.safetensors: the file ended early")));
    service.preloadIfDownloaded();  // a damaged model is not loaded again in the background
    clock.runUntilIdle();
    EXPECT_EQ(package.defaultLoads, 1);

    package.defaultLoadError.reset();
    run([&] { return service.download(); });
    EXPECT_EQ(package.removals, 1);
    EXPECT_EQ(package.downloads, 1);
    EXPECT_FALSE(service.damage.get());
    EXPECT_TRUE(service.isUsable());
    EXPECT_TRUE(load(service));

    // A model that never loaded and whose files are gone is missing, not damaged.
    ScriptedPackage gone;
    gone.onDisk = true;
    gone.defaultLoadError = QStringLiteral("broken");
    ParakeetService other(gone);
    run([&] { return other.loadManager(); });
    ASSERT_TRUE(other.damage.get());
    gone.onDisk = false;
    other.recheckModelOnDisk();
    EXPECT_FALSE(other.damage.get());
}

TEST_F(ParakeetServiceTest, DownloadPublishesProgressThenLoadsTheDownloadedSet)
{
    package.progressSteps = {0.25, 0.5};
    package.holdDownload = true;
    ParakeetService service(package);
    service.lastError = QStringLiteral("old failure");
    std::vector<std::optional<double>> progress;
    auto sub = service.downloadProgress.onChange([&](const std::optional<double> &p) { progress.push_back(p); });

    auto handle = spawn([&] { return service.download(); });
    clock.runUntilIdle();
    EXPECT_FALSE(service.lastError.get());
    EXPECT_EQ(service.downloadProgress.get(), 0.5);
    EXPECT_FALSE(run([&] { return service.download(); }));  // while one runs: nothing
    EXPECT_EQ(package.downloads, 1);

    package.gate.resume(0);
    clock.runUntilIdle();
    EXPECT_TRUE(handle.isDone());
    EXPECT_EQ(progress, (std::vector<std::optional<double>>{0.0, 0.25, 0.5, std::nullopt}));
    EXPECT_TRUE(service.isDownloaded.get());
    ASSERT_EQ(package.transcribers.size(), 1u);
    ASSERT_TRUE(package.transcribers[0]->initializedWith);
    EXPECT_EQ(package.transcribers[0]->initializedWith->folder, "/models/downloaded");
    EXPECT_EQ(package.defaultLoads, 0);
}

// The held set is used even when a later disk check finds the files gone.
TEST_F(ParakeetServiceTest, ASetHeldInMemoryOutlivesTheDiskCheck)
{
    package.initializeError = QStringLiteral("no memory");
    ParakeetService service(package);
    EXPECT_FALSE(run([&] { return service.download(); }));
    EXPECT_FALSE(service.lastError.get());  // not reported by the download
    package.onDisk = false;
    service.recheckModelOnDisk();
    EXPECT_FALSE(service.isDownloaded.get());
    package.initializeError.reset();
    ASSERT_TRUE(load(service));
    ASSERT_TRUE(package.transcribers.back()->initializedWith);
    EXPECT_EQ(package.transcribers.back()->initializedWith->folder, "/models/downloaded");
}

TEST_F(ParakeetServiceTest, AFailedDownloadIsReportedAndTheDiskTestedAgain)
{
    package.downloadError = QStringLiteral("the hub did not answer");
    package.onDisk = false;
    ParakeetService service(package);
    package.onDisk = true;  // an earlier complete set turns up
    EXPECT_FALSE(run([&] { return service.download(); }));
    EXPECT_EQ(service.lastError.get(), "Could not download the Parakeet model: the hub did not answer");
    EXPECT_FALSE(service.downloadProgress.get());
    EXPECT_TRUE(service.isDownloaded.get());
    EXPECT_TRUE(package.transcribers.empty());
}

// A download the user cancels stops its transfer and ends without an error or a load.
TEST_F(ParakeetServiceTest, ACancelledDownloadEndsWithoutAnErrorOrALoad)
{
    package.holdDownload = true;
    ParakeetService service(package);
    auto handle = spawn([&] { return service.download(); });
    clock.runUntilIdle();
    ASSERT_TRUE(service.downloadProgress.get());
    service.cancelModelDownload();
    clock.runUntilIdle();
    EXPECT_TRUE(handle.isDone());
    EXPECT_FALSE(service.downloadProgress.get());
    EXPECT_FALSE(service.lastError.get());
    EXPECT_FALSE(service.isDownloaded.get());
    EXPECT_EQ(package.folderLoads, 0);

    // The next download is not cancelled by the last one's stop.
    package.holdDownload = false;
    EXPECT_FALSE(run([&] { return service.download(); }));
    EXPECT_TRUE(service.isDownloaded.get());
}

// Reports can still be queued when the download ends; they must not make it look running again.
TEST_F(ParakeetServiceTest, LateProgressReportsDoNotReviveTheProgress)
{
    package.onDisk = true;
    ParakeetService service(package);
    EXPECT_FALSE(run([&] { return service.download(); }));
    service.publishDownloadProgress(0.75);
    clock.runUntilIdle();
    EXPECT_FALSE(service.downloadProgress.get());
}

TEST_F(ParakeetServiceTest, TranscribesWithAFreshStateAndTrimmedText)
{
    package.onDisk = true;
    package.recognition = {QStringLiteral("  Hello world.\n"), tokensOf({"Hello", "world."})};
    ParakeetService service(package);
    std::pair<QString, std::vector<TimedWord>> result;
    const std::vector<float> samples{0.1f, 0.2f};
    EXPECT_FALSE(run([&]() -> Task<void> { result = co_await service.transcribe(samples); }));
    EXPECT_EQ(result.first, "Hello world.");
    ASSERT_EQ(result.second.size(), 2u);
    EXPECT_EQ(result.second[1], (TimedWord{"world.", 0.5, 0.8, 0}));
    EXPECT_EQ(package.stateLayers, 2);
    EXPECT_EQ(package.lastSamples, (std::vector<float>{0.1f, 0.2f}));

    package.transcribeError = QStringLiteral("decoder failed");
    EXPECT_EQ(run([&] { return service.transcribe(samples); }), "decoder failed");
    service.recordTranscriptionFailure(std::make_exception_ptr(std::runtime_error("decoder failed")));
    EXPECT_EQ(service.lastError.get(), "Parakeet transcription failed: decoder failed");
}

TEST_F(ParakeetServiceTest, WordTimingsAreKeptOnlyWhenTheyAgreeWithTheText)
{
    struct Case {
        const char *what;
        std::vector<QString> words;
        QString text;
        std::size_t kept;
        QString logLine;
    };
    const std::vector<Case> cases = {
        {"same words", {"Hello,", "world."}, "Hello, world.", 2, {}},
        {"case and punctuation are ignored", {"HELLO", "World!"}, "hello, world", 2, {}},
        {"punctuation-only words are ignored but kept", {"yes", "—", "no"}, "yes no", 3, {}},
        {"runs of white space split the text", {"a", "b"}, " a \n\t b ", 2, {}},
        {"a word more", {"one", "two", "three"}, "one two", 0,
         "word timings dropped: 3 reconstructed words disagree with 2 transcript words"},
        {"other letters", {"hej", "där"}, "hej dar", 0,
         "word timings dropped: 2 reconstructed words disagree with 2 transcript words"},
        {"no tokens", {}, "text", 0, {}},
    };
    ParakeetService service(package);
    for (const Case &c : cases) {
        LogCapture logs;
        EXPECT_EQ(service.wordTimings(tokensOf(c.words), c.text).size(), c.kept) << c.what;
        const QStringList lines = logs.messages(QStringLiteral("Parakeet"));
        EXPECT_EQ(lines, c.logLine.isEmpty() ? QStringList{} : QStringList{c.logLine}) << c.what;
    }
}

// ---- The engine ----------------------------------------------------------------------------

namespace {

class ParakeetEngineTest : public ParakeetServiceTest {
protected:
    Transcript finish(ParakeetTranscriptionEngine &engine)
    {
        std::optional<Transcript> transcript;
        auto handle = spawn([&]() -> Task<void> { transcript = co_await engine.finish(); });
        EXPECT_TRUE(sorvin::test::spinUntil([&] {
            clock.runUntilIdle();
            return transcript.has_value();
        }));
        return transcript.value_or(Transcript::empty());
    }
    static void expectEmpty(const Transcript &t)
    {
        EXPECT_EQ(t.text, "");
        EXPECT_TRUE(t.words.empty());
        EXPECT_EQ(t.marks, ProsodyMarks{});
        EXPECT_FALSE(t.languageCode);
        EXPECT_FALSE(t.failure) << "nothing heard is no failure";
    }
};

// One second of tone, 0.6 s of silence, one second of tone.
std::vector<float> twoWordsWithAPause()
{
    std::vector<float> s;
    for (int i = 0; i < 16000 * 26 / 10; ++i) {
        const bool silent = i >= 16000 && i < 16000 * 16 / 10;
        s.push_back(silent ? 0.0f : 0.5f * float(std::sin(i * 0.3)));
    }
    return s;
}

}  // namespace

TEST_F(ParakeetEngineTest, PrepareLoadsTheModelOrSaysItIsMissing)
{
    ParakeetService missing(package);
    ParakeetTranscriptionEngine engine(missing);
    std::optional<SpeechError::Kind> kind;
    run([&]() -> Task<void> {
        try {
            co_await engine.prepare(QStringLiteral("sv-SE"));
        } catch (const SpeechError &e) {
            kind = e.kind();
        }
    });
    EXPECT_EQ(kind, SpeechError::Kind::modelNotDownloaded);

    package.onDisk = true;
    ParakeetService service(package);
    ParakeetTranscriptionEngine ready(service);
    EXPECT_FALSE(run([&] { return ready.prepare(QStringLiteral("en-US")); }));
    EXPECT_EQ(package.transcribers.size(), 1u);
    EXPECT_EQ(ready.audioFormat(), AudioFormat::modelFormat());
}

TEST_F(ParakeetEngineTest, NoAudioOrCancelledAudioGivesTheEmptyTranscriptWithoutTheModel)
{
    package.onDisk = true;
    ParakeetService service(package);
    service.lastError = QStringLiteral("earlier");
    ParakeetTranscriptionEngine silent(service);
    expectEmpty(finish(silent));

    ParakeetTranscriptionEngine cancelled(service);
    cancelled.makeBufferHandler()(AudioBuffer::mono(std::vector<float>(1600, 0.1f)));
    EXPECT_FALSE(run([&] { return cancelled.cancel(); }));
    expectEmpty(finish(cancelled));
    EXPECT_EQ(package.transcriptions, 0);
    EXPECT_EQ(service.lastError.get(), "earlier");
}

// Unprepared, the engine transcribes the whole recording at the end. Prepared, it hands every
// sample to a stream of the model as it comes (those recorded before the stream started too),
// and finishing takes the stream's result.
TEST_F(ParakeetEngineTest, FinishMeasuresThePausesBetweenTheWords)
{
    package.onDisk = true;
    package.recognition.text = QStringLiteral("Hello there.");
    package.recognition.tokenTimings = std::vector<ParakeetTokenTiming>{
        {QStringLiteral("Hello"), 1, 0.1, 0.9, 1.0f},
        {QStringLiteral("there."), 2, 1.6, 2.4, 1.0f},
    };
    ParakeetService service(package);
    for (bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared" : "not prepared");
        ParakeetTranscriptionEngine engine(service);
        const std::vector<float> audio = twoWordsWithAPause();
        auto handler = engine.makeBufferHandler();
        handler(AudioBuffer::mono({audio.begin(), audio.begin() + 16000}));
        if (prepared)
            EXPECT_FALSE(run([&] { return engine.prepare(QStringLiteral("en-US")); }));
        handler(AudioBuffer::mono({audio.begin() + 16000, audio.end()}));
        ASSERT_EQ(package.streams.size(), prepared ? 1u : 0u);
        if (prepared)
            EXPECT_EQ(package.streams[0]->samples(), audio);

        const Transcript t = finish(engine);
        EXPECT_EQ(t.text, "Hello there.");
        ASSERT_EQ(t.words.size(), 2u);
        EXPECT_NEAR(t.words[0].gapAfter, 0.6, 0.041);
        EXPECT_EQ(t.words[1].gapAfter, 0);
        EXPECT_EQ(t.marks.medianGap, t.words[0].gapAfter);
        EXPECT_FALSE(t.languageCode);
        EXPECT_EQ(package.lastSamples, audio);
        EXPECT_EQ(engine.samples().count(), 0u);
        if (prepared) {
            EXPECT_TRUE(package.streams[0]->finishing);
            // Later buffers go nowhere.
            handler(AudioBuffer::mono({0.1f}));
            EXPECT_EQ(package.streams[0]->samples(), audio);
        }
    }
    EXPECT_EQ(package.transcriptions, 2);
}

TEST_F(ParakeetEngineTest, ATranscriptionFailureIsRecordedAndReturnedAsAFailure)
{
    package.onDisk = true;
    package.transcribeError = QStringLiteral("out of memory");
    ParakeetService service(package);
    ParakeetTranscriptionEngine engine(service);
    engine.makeBufferHandler()(AudioBuffer::mono(std::vector<float>(3200, 0.2f)));
    const Transcript t = finish(engine);
    EXPECT_EQ(t.text, "");
    EXPECT_TRUE(t.words.empty());
    EXPECT_EQ(t.failure, "Parakeet transcription failed: out of memory") << "not mistaken for silence";
    EXPECT_EQ(service.lastError.get(), "Parakeet transcription failed: out of memory");
}

// The capture may still deliver a buffer after the controller dropped the engine: it is kept by
// the handler alone and never reaches the stream of the dictation that is over.
TEST_F(ParakeetEngineTest, TheBufferHandlerOutlivesItsEngine)
{
    package.onDisk = true;
    ParakeetService service(package);
    SpeechToTextEngine::BufferHandler handler;
    {
        ParakeetTranscriptionEngine engine(service);
        EXPECT_FALSE(run([&] { return engine.prepare(QStringLiteral("en-US")); }));
        handler = engine.makeBufferHandler();
        handler(AudioBuffer::mono({0.1f, 0.2f}));
    }
    ASSERT_EQ(package.streams.size(), 1u);
    ASSERT_EQ(package.streams.back()->samples().size(), 2u);
    handler(AudioBuffer::mono({0.3f, 0.4f, 0.5f}));
    EXPECT_EQ(package.streams.back()->samples().size(), 2u);
}

TEST_F(ParakeetEngineTest, CancellingOrFinishingWithoutAudioStopsTheStream)
{
    package.onDisk = true;
    ParakeetService service(package);
    for (bool withAudio : {true, false}) {
        SCOPED_TRACE(withAudio ? "cancelled" : "no audio");
        ParakeetTranscriptionEngine engine(service);
        EXPECT_FALSE(run([&] { return engine.prepare(QStringLiteral("en-US")); }));
        auto stream = package.streams.back();
        if (withAudio) {
            engine.makeBufferHandler()(AudioBuffer::mono(std::vector<float>(1600, 0.1f)));
            EXPECT_FALSE(run([&] { return engine.cancel(); }));
        }
        expectEmpty(finish(engine));
        EXPECT_TRUE(stream->cancelled);
        EXPECT_FALSE(stream->finishing);
    }
    EXPECT_EQ(package.transcriptions, 0);
}

// The words a later window cannot change reach the observer on the main thread as they grow:
// all of the stream's text but its last word, which the next window may continue.
TEST_F(ParakeetEngineTest, SettledWordsAreAllButTheLastOneHeardAndStopAtTheEnd)
{
    package.onDisk = true;
    package.recognition.text = QStringLiteral("we meet at noon");
    ParakeetService service(package);
    ParakeetTranscriptionEngine engine(service);
    QStringList settled;
    engine.observeSettledText([&](const Transcript &heard) { settled << heard.text; });
    EXPECT_FALSE(run([&] { return engine.prepare(QStringLiteral("en-US")); }));
    auto stream = package.streams.back();
    auto heard = [&](const char *text) {
        stream->hear(QString::fromUtf8(text));
        QCoreApplication::processEvents();
    };
    heard("we");
    heard(" we mee");
    heard(" we meet at no");
    heard(" we meet at noo");
    EXPECT_EQ(settled, (QStringList{QStringLiteral("we"), QStringLiteral("we meet at")}));
    engine.makeBufferHandler()(AudioBuffer::mono(std::vector<float>(1600, 0.1f)));
    EXPECT_EQ(finish(engine).text, "we meet at noon");
    heard(" we meet at noon and");
    EXPECT_EQ(settled.size(), 2);
}

// The settled words come with their timings and the pauses after them as the recording so far
// measures them: the final transcript's, where the recording has not changed since.
TEST_F(ParakeetEngineTest, SettledWordsCarryTheirPausesMeasuredSoFar)
{
    package.onDisk = true;
    const std::vector<ParakeetTokenTiming> tokens{
        {QStringLiteral("we"), 1, 0.1, 0.9, 1.0f},
        {QStringLiteral("meet"), 2, 1.6, 2.0, 1.0f},
        {QStringLiteral("at"), 3, 2.1, 2.4, 1.0f},
    };
    package.recognition.text = QStringLiteral("we meet at");
    package.recognition.tokenTimings = tokens;
    ParakeetService service(package);
    ParakeetTranscriptionEngine engine(service);
    std::vector<Transcript> settled;
    engine.observeSettledText([&](const Transcript &heard) { settled.push_back(heard); });
    EXPECT_FALSE(run([&] { return engine.prepare(QStringLiteral("en-US")); }));
    const std::vector<float> audio = twoWordsWithAPause();
    // In buffers that end inside the word-gap frames.
    auto handler = engine.makeBufferHandler();
    for (std::size_t at = 0; at < audio.size(); at += 1000)
        handler(AudioBuffer::mono({audio.begin() + long(at), audio.begin() + long(std::min(at + 1000, audio.size()))}));
    package.streams.back()->hear(QStringLiteral("we meet at"), tokens);
    QCoreApplication::processEvents();

    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].text, "we meet");
    ASSERT_EQ(settled[0].words.size(), 2u) << "the words of the settled text";
    EXPECT_NEAR(settled[0].words[0].gapAfter, 0.6, 0.041);
    EXPECT_EQ(settled[0].words[1].gapAfter, 0);
    const Transcript final = finish(engine);
    ASSERT_EQ(final.words.size(), 3u);
    EXPECT_EQ(std::vector<TimedWord>(final.words.begin(), final.words.begin() + 2), settled[0].words);
}

// A stream that cannot start leaves the whole recording to be transcribed at the end.
TEST_F(ParakeetEngineTest, WithoutAStreamTheWholeRecordingIsTranscribedAtTheEnd)
{
    package.onDisk = true;
    package.streamError = QStringLiteral("no room for a thread");
    package.recognition.text = QStringLiteral("Hello.");
    ParakeetService service(package);
    ParakeetTranscriptionEngine engine(service);
    EXPECT_FALSE(run([&] { return engine.prepare(QStringLiteral("en-US")); }));
    const std::vector<float> audio(3200, 0.2f);
    engine.makeBufferHandler()(AudioBuffer::mono(audio));
    EXPECT_EQ(finish(engine).text, "Hello.");
    EXPECT_EQ(package.transcriptions, 1);
    EXPECT_EQ(package.lastSamples, audio);
    EXPECT_FALSE(service.lastError.get());
}

// ---- With the real runtime -------------------------------------------------------------------

namespace {

const QString kFixtures = QStringLiteral(SORVIN_SOURCE_DIR "/tests/fixtures/parakeet");

// A reference recording of the tiny model's fixtures: "audio" (2 s) or "long_audio" (7.3 s).
std::vector<float> fixtureAudio(const char *name = "audio")
{
    auto file = inference::SafetensorsFile::open((kFixtures + QStringLiteral("/expected.safetensors")).toStdString());
    const inference::TensorView *audio = file.ok() ? file.value()->find(name) : nullptr;
    return audio ? inference::toFloat(*audio) : std::vector<float>{};
}

// What the runtime itself makes of the recording with the weights as the service loads them
// (rounded to int8, which moves the tiny random model's near ties off the float reference's text).
QString runtimeText()
{
    namespace pk = inference::parakeet;
    auto model = pk::ParakeetModel::load(kFixtures.toStdString());
    pk::Transcriber transcriber;
    if (!model || !transcriber.initialize(model.value()))
        return {};
    auto state = transcriber.makeDecoderState(transcriber.decoderLayerCount());
    auto result = transcriber.transcribe(fixtureAudio(), state.value());
    return result ? QString::fromStdString(result.value().text) : QString();
}

// The tiny model's set in `folder`, as a download leaves it.
bool copyFixtureSet(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    for (const char *name : {"config.json", "model.safetensors"})
        if (!QFile::copy(kFixtures + "/" + name, folder + "/" + name))
            return false;
    return true;
}

}  // namespace

TEST(ParakeetWithRuntime, FindsTheSetLoadsItAndTranscribes)
{
    VirtualClock clock;
    QTemporaryDir base;
    InferenceParakeetPackage package(base.path(), QUrl(QStringLiteral("http://127.0.0.1:9")));
    EXPECT_EQ(package.defaultModelFolder(), base.path() + "/models/mlx-community/parakeet-tdt-0.6b-v3");
    ParakeetService absent(package);
    EXPECT_FALSE(absent.isDownloaded.get());

    const QString folder = package.defaultModelFolder();
    ASSERT_TRUE(copyFixtureSet(folder));
    ParakeetService service(package);
    EXPECT_TRUE(service.isDownloaded.get());
    EXPECT_GT(package.bytesOnDisk(), 100000u);

    // A set on disk is "downloaded" without a transfer (the hub here does not answer).
    bool downloaded = false;
    auto download = spawn([&]() -> Task<void> {
        co_await service.download();
        downloaded = true;
    });
    ASSERT_TRUE(sorvin::test::spinUntil([&] {
        clock.runUntilIdle();
        return downloaded;
    }));
    EXPECT_FALSE(service.lastError.get());
    EXPECT_FALSE(service.downloadProgress.get());

    const QString text = runtimeText();
    ASSERT_FALSE(text.isEmpty());
    std::optional<std::pair<QString, std::vector<TimedWord>>> result;
    auto transcribe = spawn([&]() -> Task<void> { result = co_await service.transcribe(fixtureAudio()); });
    ASSERT_TRUE(sorvin::test::spinUntil([&] {
        clock.runUntilIdle();
        return result.has_value();
    }));
    EXPECT_EQ(result->first, text);
    // The tiny model's words agree with its text, so every word is timed.
    EXPECT_EQ(result->second.size(), std::size_t(text.split(' ', Qt::SkipEmptyParts).size()));
}

// Damaged sets as they were met on disk: each loads to an error (never a crash or a hang), and
// the service marks the model damaged with that reason.
TEST(ParakeetWithRuntime, SetsThatCannotLoadAreMarkedDamagedWithTheirReason)
{
    struct Case {
        const char *what;
        std::function<void(const QString &folder)> damage;
        const char *reason;
    };
    const std::vector<Case> cases = {
        {"a truncated model file", [](const QString &folder) {
             QFile::resize(folder + "/model.safetensors", QFileInfo(folder + "/model.safetensors").size() / 2);
         }, "lies outside the file"},
        {"a link to a text file", [](const QString &folder) {
             QFile::remove(folder + "/model.safetensors");
             QFile::link(folder + "/config.json", folder + "/model.safetensors");
         }, "model.safetensors"},
        {"an absurd layer count", [](const QString &folder) {
             QFile config(folder + "/config.json");
             ASSERT_TRUE(config.open(QIODevice::ReadOnly));
             QJsonObject root = QJsonDocument::fromJson(config.readAll()).object();
             config.close();
             QJsonObject decoder = root["decoder"].toObject();
             QJsonObject prednet = decoder["prednet"].toObject();
             prednet["pred_rnn_layers"] = 2147483647;
             decoder["prednet"] = prednet;
             root["decoder"] = decoder;
             ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
             config.write(QJsonDocument(root).toJson());
         }, "pred_rnn_layers"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VirtualClock clock;
        QTemporaryDir base;
        InferenceParakeetPackage package(base.path(), QUrl(QStringLiteral("http://127.0.0.1:9")));
        const QString folder = package.defaultModelFolder();
        ASSERT_TRUE(copyFixtureSet(folder));
        c.damage(folder);
        ParakeetService service(package);
        ASSERT_TRUE(service.isDownloaded.get());
        bool failed = false;
        auto load = spawn([&]() -> Task<void> {
            try {
                co_await service.loadManager();
            } catch (...) {
            }
            failed = true;
        });
        ASSERT_TRUE(sorvin::test::spinUntil([&] {
            clock.runUntilIdle();
            return failed;
        }));
        ASSERT_TRUE(service.damage.get());
        EXPECT_TRUE(service.damage.get()->contains(QLatin1String(c.reason))) << service.damage.get()->toStdString();
        EXPECT_FALSE(service.isUsable());
    }
}

// A set with weights that are not numbers loaded, then pasted nothing at every dictation; once
// its transcription failed with the reason, the first dictation of every run still failed after
// key-up and waited for the next engine to hear the whole recording again (0.6-3.7 s, where that
// engine alone, hearing it as it is spoken, is done 0.13 s after key-up). The load now refuses
// such weights, so the preload at the start marks the model damaged before any dictation is sent
// to it: the log says why, and the Languages pane offers the download again. A transcription that
// computes no numbers (weights mapped as they are in the file) marks it damaged too; any other
// failure says nothing of the weights.
TEST(ParakeetWithRuntime, WeightsThatAreNotNumbersMarkTheModelDamagedBeforeAnyDictation)
{
    namespace pk = inference::parakeet;
    VirtualClock clock;
    LogCapture logs;
    QTemporaryDir base;
    InferenceParakeetPackage package(base.path(), QUrl(QStringLiteral("http://127.0.0.1:9")));
    const QString folder = package.defaultModelFolder();
    pk::writeChangedModel(folder.toStdString(), pk::json::parse(pk::readText(pk::kFixtures + "/config.json")),
                          inference::settingWeights("joint.joint_net.2.weight", std::nanf(""), true));
    ParakeetService service(package);
    ASSERT_TRUE(service.isUsable());
    service.preloadIfDownloaded();
    ASSERT_TRUE(sorvin::test::spinUntil([&] {
        clock.runUntilIdle();
        return service.damage.get().has_value();
    }));
    const QString reason = QStringLiteral("The Parakeet model weights are not usable: \"joint.joint_net.2.weight\" holds "
                                          "values that are not numbers: the weights are damaged");
    EXPECT_EQ(service.damage.get(), reason);
    EXPECT_FALSE(service.isUsable());
    EXPECT_TRUE(logs.contains(QStringLiteral("Parakeet model damaged: ") + reason));

    ParakeetService other(package);
    EXPECT_FALSE(other.noteDamage(std::make_exception_ptr(std::runtime_error("out of memory"))));
    EXPECT_FALSE(other.damage.get());
    const QString computed = pk::modelNotNumbersError().description;
    EXPECT_TRUE(other.noteDamage(std::make_exception_ptr(ParakeetModelDamagedError(computed.toStdString()))));
    EXPECT_EQ(other.damage.get(), computed);
}

// The set comes from the model hub into <base>/models/mlx-community/parakeet-tdt-0.6b-v3.
// The engine's stream, fed buffer by buffer, gives what one pass over the recording gives; a
// cancelled one gives nothing and stops.
TEST(ParakeetWithRuntime, TheEngineTranscribesWhileTheRecordingIsMade)
{
    VirtualClock clock;
    QTemporaryDir base;
    InferenceParakeetPackage package(base.path(), QUrl(QStringLiteral("http://127.0.0.1:9")));
    const QString folder = package.defaultModelFolder();
    ASSERT_TRUE(copyFixtureSet(folder));
    ParakeetService service(package);
    const std::vector<float> audio = fixtureAudio("long_audio");
    auto runUntil = [&](const bool &done) {
        return sorvin::test::spinUntil([&] {
            clock.runUntilIdle();
            return done;
        });
    };

    std::optional<std::pair<QString, std::vector<TimedWord>>> onePass;
    bool onePassDone = false;
    auto transcribe = spawn([&]() -> Task<void> {
        onePass = co_await service.transcribe(audio);
        onePassDone = true;
    });
    ASSERT_TRUE(runUntil(onePassDone));
    ASSERT_FALSE(onePass->first.isEmpty());

    for (bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "finished");
        ParakeetTranscriptionEngine engine(service);
        bool prepared = false;
        auto prepare = spawn([&]() -> Task<void> {
            co_await engine.prepare(QStringLiteral("en-US"));
            prepared = true;
        });
        ASSERT_TRUE(runUntil(prepared));
        auto handler = engine.makeBufferHandler();
        for (std::size_t at = 0; at < audio.size(); at += 1600)
            handler(AudioBuffer::mono({audio.begin() + std::ptrdiff_t(at),
                                       audio.begin() + std::ptrdiff_t(std::min(audio.size(), at + 1600))}));
        std::optional<Transcript> transcript;
        bool done = false;
        auto finish = spawn([&]() -> Task<void> {
            if (cancelled)
                co_await engine.cancel();
            transcript = co_await engine.finish();
            done = true;
        });
        ASSERT_TRUE(runUntil(done));
        EXPECT_EQ(transcript->text, cancelled ? QString() : onePass->first);
        EXPECT_EQ(transcript->words.size(), cancelled ? 0u : onePass->second.size());
    }
    EXPECT_FALSE(service.lastError.get());
}

TEST(ParakeetWithRuntime, DownloadsTheSetFromTheHubWithProgress)
{
    VirtualClock clock;
    sorvin::testing::FakeHub hub;
    QJsonArray siblings;
    for (const char *name : {"config.json", "model.safetensors", "README.md"}) {
        QFile f(QString::fromLatin1(name) == "README.md" ? kFixtures + "/expected.json" : kFixtures + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray content = f.readAll();
        siblings.append(sorvin::testing::FakeHub::sibling(QString::fromLatin1(name), content));
        hub.route(QStringLiteral("/mlx-community/parakeet-tdt-0.6b-v3/resolve/main/") + name, {200, content});
    }
    hub.route(QStringLiteral("/api/models/mlx-community/parakeet-tdt-0.6b-v3/revision/main"),
              {200, QJsonDocument(QJsonObject{{"siblings", siblings}}).toJson(QJsonDocument::Compact)});

    QTemporaryDir base;
    InferenceParakeetPackage package(base.path(), hub.endpoint());
    ParakeetService service(package);
    ASSERT_FALSE(service.isDownloaded.get());
    std::vector<double> progress;
    auto sub = service.downloadProgress.onChange([&](const std::optional<double> &p) {
        if (p)
            progress.push_back(*p);
    });
    bool done = false;
    auto download = spawn([&]() -> Task<void> {
        co_await service.download();
        done = true;
    });
    ASSERT_TRUE(sorvin::test::spinUntil([&] {
        clock.runUntilIdle();
        return done;
    }, 20000));
    EXPECT_FALSE(service.lastError.get()) << service.lastError.get()->toStdString();
    EXPECT_TRUE(service.isDownloaded.get());
    EXPECT_FALSE(service.downloadProgress.get());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Only the model's own files are fetched.
    EXPECT_EQ(hub.hits(QStringLiteral("/mlx-community/parakeet-tdt-0.6b-v3/resolve/main/README.md")), 0);
    EXPECT_TRUE(QFile::exists(package.defaultModelFolder() + "/model.safetensors"));
}
