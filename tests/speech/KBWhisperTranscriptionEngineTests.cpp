#include "speech/KBWhisperTranscriptionEngine.h"

#include "KBWhisperTestDoubles.h"
#include "support/LogCapture.h"
#include "support/VirtualClock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvin;
using sorvin::test::LogCapture;
using sorvin::test::ScriptedLanguageRecognizer;
using sorvin::test::ScriptedParakeetPackage;
using sorvin::test::ScriptedWhisperRuntime;
using sorvin::test::VirtualClock;

namespace {

const QString englishText = QStringLiteral("please send the report today");

class KBWhisperEngineTest : public ::testing::Test {
protected:
    KBWhisperEngineTest()
    {
        sorvin::test::placeModelFiles(base.path() + "/models/KBLab/kb-whisper-small", KBWhisperService::modelFiles());
    }

    // A speech-like recording: 0.3 s bursts every 0.5 s, so the word gaps measure as pauses.
    static std::vector<float> recording()
    {
        std::vector<float> s(16000 * 3, 0.0f);
        for (std::size_t i = 0; i < s.size(); ++i)
            if ((i % 8000) < 4800)
                s[i] = 0.3f * float(std::sin(double(i) * 0.2));
        return s;
    }

    void feed(KBWhisperTranscriptionEngine &engine)
    {
        engine.makeBufferHandler()(AudioBuffer::mono(recording()));
    }

    Transcript finish(KBWhisperTranscriptionEngine &engine)
    {
        std::optional<Transcript> out;
        auto handle = spawn([&]() -> Task<void> { out = co_await engine.finish(); });
        clock.runUntilIdle();
        // The word gaps are measured on a worker thread.
        EXPECT_TRUE(sorvin::test::spinUntil([&] { return out.has_value(); }));
        return out.value_or(Transcript::empty());
    }

    int whisperTranscriptions() const
    {
        // The first call of a recogniser is its warm-up.
        return runtime.calls.empty() ? 0 : int(runtime.calls.size()) - 1;
    }

    VirtualClock clock;
    QTemporaryDir base;
    ScriptedWhisperRuntime runtime;
    ScriptedParakeetPackage package;
    ScriptedLanguageRecognizer recognizer;
};

}  // namespace

TEST_F(KBWhisperEngineTest, RoutesEachDictationByTheLanguageOfTheParakeetPass)
{
    struct Case {
        const char *name;
        bool parakeetOnDisk;
        std::optional<QString> told;
        DictationLanguage unclassified;
        bool expectWhisper;
        std::optional<QString> code;
        const char *logged;  // the draft-language line, or nullptr when there is no Parakeet pass
    };
    const Case cases[] = {
        {"no Parakeet model: all to KB-Whisper", false, QStringLiteral("en"), DictationLanguage::english, true, "sv", nullptr},
        {"Swedish", true, QStringLiteral("sv"), DictationLanguage::english, true, "sv", "Parakeet draft language: sv"},
        {"English", true, QStringLiteral("en"), DictationLanguage::swedish, false, "en", "Parakeet draft language: en"},
        {"Norwegian", true, QStringLiteral("no"), DictationLanguage::swedish, false, "no", "Parakeet draft language: no"},
        {"Danish", true, QStringLiteral("da"), DictationLanguage::swedish, false, "da", "Parakeet draft language: da"},
        {"undetermined", true, QStringLiteral("und"), DictationLanguage::swedish, false, std::nullopt,
         "Parakeet draft language: und"},
        {"untold, English decides", true, std::nullopt, DictationLanguage::english, false, std::nullopt,
         "Parakeet draft language: unknown"},
        {"untold, Swedish decides", true, std::nullopt, DictationLanguage::swedish, true, "sv",
         "Parakeet draft language: unknown"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWhisperRuntime whisperRuntime;
        ScriptedParakeetPackage parakeetPackage;
        parakeetPackage.onDisk = c.parakeetOnDisk;
        // White space around either text never reaches the transcript: every engine's text ends alike.
        parakeetPackage.text = englishText + QStringLiteral(" ");
        whisperRuntime.results.push_back({{QStringLiteral(" Skicka rapporten i dag. "), {}}});
        recognizer.fallback = c.told;
        KBWhisperService service(whisperRuntime, base.path());
        ParakeetService parakeet(parakeetPackage);
        KBWhisperTranscriptionEngine engine(service, parakeet, recognizer, c.unclassified);
        LogCapture logs;
        feed(engine);
        const Transcript t = finish(engine);

        EXPECT_EQ(parakeetPackage.transcriptions, c.parakeetOnDisk ? 1 : 0);
        EXPECT_EQ(whisperRuntime.calls.size(), c.expectWhisper ? 2u : 0u);
        EXPECT_EQ(t.languageCode, c.code);
        if (c.expectWhisper) {
            EXPECT_EQ(t.text, "Skicka rapporten i dag.");
            EXPECT_TRUE(t.words.empty());
            EXPECT_TRUE(t.marks.breakAfterSentence.empty());
            EXPECT_EQ(whisperRuntime.calls[1].options.language, "sv");
            EXPECT_EQ(whisperRuntime.calls[1].samples, recording().size());
            EXPECT_TRUE(logs.contains("swedish dictation with no timings: 4 words"));
        } else {
            EXPECT_EQ(t.text, englishText);
            ASSERT_EQ(t.words.size(), 5u);
            EXPECT_EQ(t.words[0].text, "please");
            EXPECT_GT(t.words[0].gapAfter, 0.0);  // measured from the recording
        }
        if (c.logged)
            EXPECT_TRUE(logs.contains(c.logged));
        else
            EXPECT_TRUE(logs.messages("KBWhisper").filter("Parakeet draft language").isEmpty());
        EXPECT_FALSE(service.lastError.get());
    }
    // The recogniser weighs Swedish above English.
    EXPECT_EQ(recognizer.lastHints, (LanguageRecognizer::Hints{{"sv", 0.5}, {"en", 0.4}}));
}

TEST_F(KBWhisperEngineTest, FailedPassesReturnAKBWhisperFailure)
{
    struct Case {
        const char *name;
        bool parakeetOnDisk;
        std::optional<QString> parakeetError, whisperError;
        int expectWhisperCalls;
    };
    const Case cases[] = {
        {"Parakeet fails: no retry with KB-Whisper", true, QStringLiteral("decoder failed"), std::nullopt, 0},
        {"KB-Whisper fails", false, std::nullopt, QStringLiteral("decoder failed"), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWhisperRuntime whisperRuntime;
        ScriptedParakeetPackage parakeetPackage;
        parakeetPackage.onDisk = c.parakeetOnDisk;
        parakeetPackage.transcribeError = c.parakeetError;
        whisperRuntime.transcribeError = c.whisperError;
        KBWhisperService service(whisperRuntime, base.path());
        ParakeetService parakeet(parakeetPackage);
        KBWhisperTranscriptionEngine engine(service, parakeet, recognizer);
        feed(engine);
        const Transcript t = finish(engine);
        EXPECT_EQ(t.text, "");
        EXPECT_TRUE(t.words.empty());
        EXPECT_FALSE(t.languageCode);
        EXPECT_EQ(t.failure, "KB-Whisper transcription failed: decoder failed") << "not mistaken for silence";
        EXPECT_EQ(service.lastError.get(), "KB-Whisper transcription failed: decoder failed");
        EXPECT_FALSE(parakeet.lastError.get());
        EXPECT_EQ(std::max(0, int(whisperRuntime.calls.size()) - 1), c.expectWhisperCalls);
    }
}

TEST_F(KBWhisperEngineTest, WithoutAudioNothingIsCalled)
{
    package.onDisk = true;
    KBWhisperService service(runtime, base.path());
    ParakeetService parakeet(package);
    KBWhisperTranscriptionEngine engine(service, parakeet, recognizer);
    LogCapture logs;
    const Transcript silent = finish(engine);
    EXPECT_EQ(silent.text, "");
    EXPECT_FALSE(silent.failure);
    EXPECT_EQ(package.transcriptions, 0);
    EXPECT_EQ(runtime.creates, 0);
    EXPECT_TRUE(logs.messages("KBWhisper").isEmpty());

    // Cancelling drops what was recorded.
    feed(engine);
    auto cancelled = spawn([&]() -> Task<void> { co_await engine.cancel(); });
    clock.runUntilIdle();
    EXPECT_EQ(engine.samples().count(), 0u);
    EXPECT_EQ(finish(engine).languageCode, std::nullopt);
    EXPECT_EQ(package.transcriptions, 0);
}

TEST_F(KBWhisperEngineTest, AnEmptySwedishTextLogsNoWordCount)
{
    KBWhisperService service(runtime, base.path());
    ParakeetService parakeet(package);
    KBWhisperTranscriptionEngine engine(service, parakeet, recognizer);
    runtime.results.push_back({{QStringLiteral("  "), {}}});
    LogCapture logs;
    feed(engine);
    const Transcript t = finish(engine);
    EXPECT_EQ(t.text, "");
    EXPECT_EQ(t.languageCode, "sv");
    EXPECT_TRUE(logs.messages("KBWhisper").filter("swedish dictation").isEmpty());
}

TEST_F(KBWhisperEngineTest, PreparingLoadsKBWhisperThenPreloadsParakeet)
{
    package.onDisk = true;
    {
        QTemporaryDir empty;
        KBWhisperService missing(runtime, empty.path());
        ParakeetService parakeet(package);
        KBWhisperTranscriptionEngine engine(missing, parakeet, recognizer);
        std::optional<SpeechError::Kind> kind;
        auto handle = spawn([&]() -> Task<void> {
            try {
                co_await engine.prepare(QStringLiteral("sv_SE"));
            } catch (const SpeechError &e) {
                kind = e.kind();
            }
        });
        clock.runUntilIdle();
        // Missing even though the dictation might have kept Parakeet's pass; nothing else happens.
        EXPECT_EQ(kind, SpeechError::Kind::modelNotDownloaded);
        EXPECT_EQ(package.loads, 0);
    }
    KBWhisperService service(runtime, base.path());
    ParakeetService parakeet(package);
    KBWhisperTranscriptionEngine engine(service, parakeet, recognizer);
    EXPECT_EQ(engine.audioFormat(), AudioFormat::modelFormat());
    bool prepared = false;
    auto handle = spawn([&]() -> Task<void> {
        co_await engine.prepare(QStringLiteral("sv_SE"));
        prepared = true;
    });
    clock.runUntilIdle();
    EXPECT_TRUE(prepared);
    EXPECT_TRUE(service.isLoaded());
    EXPECT_EQ(package.loads, 1);
}

// Prepared, the engine's Parakeet pass runs while the user speaks. When what it heard up to the
// end reads as Swedish, KB-Whisper starts at once, beside the end of Parakeet's pass, and its
// text is used only when the whole draft is Swedish too.
TEST_F(KBWhisperEngineTest, KBWhisperStartsAtOnceWhenWhatParakeetHeardSoFarIsSwedish)
{
    const QString swedish = QStringLiteral("skicka rapporten i dag");
    recognizer.verdicts = {{QStringLiteral("hej och"), QStringLiteral("sv")}, {swedish, QStringLiteral("sv")},
                           {QStringLiteral("hello and"), QStringLiteral("en")}, {englishText, QStringLiteral("en")}};
    struct Case {
        const char *name;
        QString heardSoFar, draft;
        bool startsAtOnce, whisperText;
    };
    const Case cases[] = {
        {"Swedish so far and in the end", QStringLiteral("hej och"), swedish, true, true},
        {"Swedish so far, English in the end", QStringLiteral("hej och"), englishText, true, false},
        {"English so far, Swedish in the end", QStringLiteral("hello and"), swedish, false, true},
        {"nothing heard yet", QString(), swedish, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWhisperRuntime whisperRuntime;
        ScriptedParakeetPackage parakeetPackage;
        parakeetPackage.onDisk = true;
        parakeetPackage.text = c.draft;
        parakeetPackage.heardSoFar = c.heardSoFar;
        parakeetPackage.holdStreams = true;
        whisperRuntime.results.push_back({{QStringLiteral(" Skicka rapporten i dag."), {}}});
        KBWhisperService service(whisperRuntime, base.path());
        ParakeetService parakeet(parakeetPackage);
        KBWhisperTranscriptionEngine engine(service, parakeet, recognizer);
        auto prepare = spawn([&]() -> Task<void> { co_await engine.prepare(QStringLiteral("sv_SE")); });
        clock.runUntilIdle();
        ASSERT_EQ(parakeetPackage.streams.size(), 1u);
        feed(engine);
        const auto stream = parakeetPackage.streams[0];
        EXPECT_EQ(stream->samples(), recording());

        std::optional<Transcript> out;
        auto handle = spawn([&]() -> Task<void> { out = co_await engine.finish(); });
        clock.runUntilIdle();
        ASSERT_TRUE(stream->finishing);
        EXPECT_EQ(whisperRuntime.calls.size(), c.startsAtOnce ? 2u : 1u);
        EXPECT_FALSE(out);

        stream->release();
        clock.runUntilIdle();
        ASSERT_TRUE(sorvin::test::spinUntil([&] {
            clock.runUntilIdle();
            return out.has_value();
        }));
        EXPECT_EQ(out->text, c.whisperText ? QStringLiteral("Skicka rapporten i dag.") : c.draft);
        EXPECT_EQ(out->languageCode, c.whisperText ? "sv" : "en");
        EXPECT_EQ(whisperRuntime.calls.size(), c.startsAtOnce || c.whisperText ? 2u : 1u);
        EXPECT_EQ(parakeetPackage.transcriptions, 1);
        EXPECT_FALSE(service.lastError.get());
    }
}
