// The Linux backends behind the KB-Whisper service: CLD2 language recognition and the Whisper
// runtime driven through the recogniser interface.
#include "platform/linux/language/Cld2LanguageRecognizer.h"
#include "inference/adapters/InferenceWhisperRuntime.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace sorvin;

// Runs two platform backends end to end: the language recogniser on single sentences, and the
// Whisper runtime through its coroutine interface. The runtime tests spawn a coroutine that stores
// its result or error in locals and sets a flag last. The test body spins until that flag is set
// and only then reads those locals. No exception text is lost, because the coroutine catches it
// and keeps it as a string.
TEST(Cld2LanguageRecognizer, TellsTheDictationLanguages)
{
    Cld2LanguageRecognizer recognizer;
    const LanguageRecognizer::Hints hints{{"sv", 0.5}, {"en", 0.4}};
    struct Case {
        const char *text;
        std::optional<QString> expected;
    };
    // An empty optional is an expected answer, not a skipped check: short text, letters that form
    // no words, an empty string and bare digits must all give no language despite the hints.
    const Case cases[] = {
        {"Hej, jag heter Anna och jag bor i Stockholm med min familj.", QStringLiteral("sv")},
        {"Hello, my name is Anna and I live in London with my family.", QStringLiteral("en")},
        {"Jeg heter Anna og jeg bor i Oslo sammen med familien min, vi har det veldig fint her.", QStringLiteral("no")},
        {"Jeg hedder Anna, og jeg bor i København sammen med min familie, og vi har det godt.", QStringLiteral("da")},
        {"Tack så mycket", std::nullopt},  // too short to weigh (libcld2_full's tables would say "sv")
        {"xqzt vbrk plmn", std::nullopt},
        {"", std::nullopt},
        {"  123, 456 ", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(recognizer.dominantLanguage(QString::fromUtf8(c.text), hints), c.expected) << c.text;
}

TEST(InferenceWhisperRuntime, LoadsAndTranscribesTheTinyModel)
{
    sorvin::test::VirtualClock clock;
    InferenceWhisperRuntime runtime;
    WhisperRecognizerConfig config;
    config.modelFolder = QStringLiteral(SORVIN_SOURCE_DIR "/tests/fixtures/whisper/tiny-model");
    std::shared_ptr<WhisperRecognizer> recognizer;
    std::vector<WhisperResult> results;
    std::optional<QString> error;
    bool done = false;
    auto handle = spawn([&]() -> Task<void> {
        try {
            recognizer = co_await runtime.create(config);
            WhisperDecodingOptions options;
            options.language = QStringLiteral("sv");
            options.sampleLength = 4;
            // One second of a quiet sine at 16 kHz: a step of 0.07 radians is about 178 Hz. It
            // fits in one window, so one result is expected.
            std::vector<float> samples(16000);
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = 0.2f * float(std::sin(double(i) * 0.07));
            results = co_await recognizer->transcribe(std::move(samples), options);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        done = true;
    });
    // The locals above may be read only once the flag is set. The error is checked before the
    // results, so a failed load shows its message instead of an index past the end.
    ASSERT_TRUE(sorvin::test::spinUntil([&] { return done; }, 60000));
    ASSERT_FALSE(error) << error->toStdString();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_GT(results[0].timings.decodingLoops, 0.0);
    EXPECT_LE(results[0].timings.decodingLoops, 8.0);  // at most one fallback of 4 tokens
    EXPECT_GT(results[0].timings.encoderSeconds, 0.0);
}

TEST(InferenceWhisperRuntime, AMissingModelFailsWithItsReason)
{
    sorvin::test::VirtualClock clock;
    InferenceWhisperRuntime runtime;
    WhisperRecognizerConfig config;
    config.modelFolder = QStringLiteral("/nonexistent/kb-whisper-small");
    std::optional<QString> error;
    bool done = false;
    auto handle = spawn([&]() -> Task<void> {
        try {
            co_await runtime.create(config);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        done = true;
    });
    ASSERT_TRUE(sorvin::test::spinUntil([&] { return done; }, 60000));
    ASSERT_TRUE(error);
    // The folder does not exist, so the load must fail with a message that names the file it
    // wanted.
    EXPECT_TRUE(error->contains("config.json")) << error->toStdString();
}
