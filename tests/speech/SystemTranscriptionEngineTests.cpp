/*
 * Takes a SystemTranscriptionEngine through prepare, audio, finish and cancel, with the test
 * playing the recognizer. Prepare picks a locale and opens a session; the test then posts results
 * to that session, decides how its finalisation ends, and reads the transcript that finish
 * returns. The calls are coroutines that advance when the virtual clock runs, so the ten-second
 * limit on finishing can be tested to the millisecond without waiting.
 */
#include "speech/SystemTranscriptionEngine.h"
#include "speech/SpeechError.h"
#include "support/FakeSpeechRecognizer.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

using namespace sorvin;
using sorvin::test::FakeRecognitionSession;
using sorvin::test::FakeSpeechRecognizer;
using sorvin::test::VirtualClock;

namespace {

class SystemEngineTest : public ::testing::Test {
protected:
    // The order counts: a request for en-GB has no exact match and gets en-US because it comes
    // first.
    SystemEngineTest() { recognizer.installed = {"en-US", "en-AU"}; }

    // Prepares and returns the error kind, if any.
    std::optional<SpeechError::Kind> prepare(SystemTranscriptionEngine &engine, const QString &locale)
    {
        // The coroutine writes to these locals by reference, so it has to be finished before the
        // function returns. The clock is run for that, and the flag proves it.
        std::optional<SpeechError::Kind> error;
        bool done = false;
        auto task = spawn([&]() -> Task<void> {
            try {
                co_await engine.prepare(locale);
            } catch (const SpeechError &e) {
                // The kind is copied out because the exception does not outlive the handler.
                error = e.kind();
            }
            // Set on success and on a caught error alike, so an empty result means that prepare
            // succeeded and not that it is still waiting.
            done = true;
        });
        clock.runUntilIdle();
        EXPECT_TRUE(done);
        return error;
    }
    // Leaves the clock alone, so the caller decides how much time passes. The engine is held by
    // reference and must outlive the handle.
    TaskHandle<Transcript> finish(SystemTranscriptionEngine &engine)
    {
        return spawn([&engine] { return engine.finish(); });
    }
    // The newest session, which belongs to the engine prepared last. A prepare must have opened
    // one first, as back() on an empty list is undefined.
    FakeRecognitionSession &session() { return *recognizer.sessions.back(); }

    VirtualClock clock;
    FakeSpeechRecognizer recognizer;
};

}  // namespace

// The third case shows that the separator does not matter: en_AU finds the installed en-AU and is
// reported in that form.
TEST_F(SystemEngineTest, PrefersTheExactLocaleThenTheFirstOfTheSameLanguage)
{
    struct Case {
        QString requested;
        QString chosen;
    };
    for (const Case &c : std::vector<Case>{{"en-GB", "en-US"}, {"en-AU", "en-AU"}, {"en_AU", "en-AU"}}) {
        SystemTranscriptionEngine engine(recognizer);
        EXPECT_FALSE(prepare(engine, c.requested));
        EXPECT_EQ(engine.chosenLocale(), c.chosen) << c.requested.toStdString();
        EXPECT_EQ(session().locale, c.chosen);
        EXPECT_EQ(engine.audioFormat(), AudioFormat::modelFormat());
    }
}

// Three stages can fail: choosing the locale, getting an audio format and starting the session.
// Each has its own engine, and the recognizer is set up anew in between.
TEST_F(SystemEngineTest, PrepareFailures)
{
    SystemTranscriptionEngine swedish(recognizer);
    EXPECT_EQ(prepare(swedish, "sv-SE"), SpeechError::Kind::localeNotInstalled);
    // The locale is checked before a session is opened, so a failure here leaves nothing to close.
    EXPECT_TRUE(recognizer.sessions.empty());
    EXPECT_FALSE(swedish.makeBufferHandler());

    recognizer.nextFormat = std::nullopt;
    SystemTranscriptionEngine formatless(recognizer);
    EXPECT_EQ(prepare(formatless, "en-US"), SpeechError::Kind::noAudioFormat);
    EXPECT_FALSE(formatless.audioFormat());

    // The format is put back so that the next prepare gets past that stage and fails at the start
    // instead.
    recognizer.nextFormat = AudioFormat::modelFormat();
    recognizer.nextStartError = Error::make("decoder would not start");
    SystemTranscriptionEngine refused(recognizer);
    // An error that is not a SpeechError still reaches the caller as one, with the kind other.
    EXPECT_EQ(prepare(refused, "en-US"), SpeechError::Kind::other);
}

// Final texts are appended, while a volatile text is replaced by whatever comes next. In the first
// case "Hello world" gives way to the final "Hello world.", and the volatile " How" is added
// behind it. The results carry their own spaces, and the leading one is trimmed from the whole.
TEST_F(SystemEngineTest, FinalTextsJoinWithTheLatestVolatileText)
{
    struct Case {
        const char *name;
        std::vector<SpeechRecognitionResult> results;
        QString text;
    };
    for (const Case &c : std::vector<Case>{
             {"final then volatile", {{"Hello world", false}, {"Hello world.", true}, {" How", false}}, "Hello world. How"},
             {"two finals", {{" one.", true}, {" Two.", true}}, "one. Two."},
             {"volatile replaced", {{"go", false}, {"go forward", false}}, "go forward"},
             {"nothing heard", {}, ""},
         }) {
        // A new engine and session for each case, so no text is carried over from the one before.
        SystemTranscriptionEngine engine(recognizer);
        ASSERT_FALSE(prepare(engine, "en-US"));
        for (const auto &r : c.results)
            session().post(r);
        clock.runUntilIdle();
        auto done = finish(engine);
        clock.runUntilIdle();
        ASSERT_TRUE(done.isDone()) << c.name;
        const Transcript t = done.task().result();
        EXPECT_EQ(t.text, c.text) << c.name;
        // This engine yields text alone: no word list, no detected language and no prosody marks.
        EXPECT_TRUE(t.words.empty());
        EXPECT_FALSE(t.languageCode);
        EXPECT_TRUE(t.marks == ProsodyMarks{});
    }
}

// The last words may arrive only after the input has ended. The final text posted during
// finalisation must replace "go forward", so finish cannot return what it holds when it is called.
TEST_F(SystemEngineTest, FinishWaitsForTheResultsOfTheEndOfInput)
{
    SystemTranscriptionEngine engine(recognizer);
    ASSERT_FALSE(prepare(engine, "en-US"));
    auto handler = engine.makeBufferHandler();
    ASSERT_TRUE(handler);
    handler(AudioBuffer::mono(std::vector<float>(1600, 0.0f)));
    // The frames are with the session before the clock has run, so the handler passes audio on
    // directly.
    EXPECT_EQ(session().audio->frames, 1600);
    session().postResult("go forward", false);
    session().onFinalize({{"go forward ten meters", true}});
    auto done = finish(engine);
    clock.runUntilIdle();
    ASSERT_TRUE(done.isDone());
    EXPECT_EQ(done.task().result().text, "go forward ten meters");
    EXPECT_TRUE(session().audio->finished);
    // A finish that ends normally must not cancel the session as well.
    EXPECT_EQ(session().cancelCalls, 0);
    // After finish: no handler, and a second finish gives the same text.
    EXPECT_FALSE(engine.makeBufferHandler());
    auto again = finish(engine);
    clock.runUntilIdle();
    EXPECT_EQ(again.task().result().text, "go forward ten meters");
}

// The limit keeps a stuck recognizer from holding the dictation forever. What was heard by then is
// returned, volatile text included.
TEST_F(SystemEngineTest, FinalisationThatNeverEndsIsCutOffAfterTenSeconds)
{
    recognizer.nextFinalize = FakeRecognitionSession::Finalize::never;
    SystemTranscriptionEngine engine(recognizer);
    ASSERT_FALSE(prepare(engine, "en-US"));
    session().postResult("turn left.", true);
    session().postResult(" and", false);
    auto done = finish(engine);
    clock.advanceSeconds(9.999);
    // One millisecond before the limit, finish must still be waiting.
    EXPECT_FALSE(done.isDone());
    clock.advanceSeconds(0.001);
    ASSERT_TRUE(done.isDone());
    EXPECT_EQ(done.task().result().text, "turn left. and");
    EXPECT_EQ(session().cancelCalls, 1);  // cancelled in the background
}

// A failed finalisation does not mean that the results are over. Finish keeps collecting until the
// sequence ends, so " now", posted after the failure, is still in the transcript.
TEST_F(SystemEngineTest, FailedFinalisationStillCollectsEveryResult)
{
    recognizer.nextFinalize = FakeRecognitionSession::Finalize::fails;
    SystemTranscriptionEngine engine(recognizer);
    ASSERT_FALSE(prepare(engine, "en-US"));
    session().postResult("stop.", true);
    auto done = finish(engine);
    clock.runUntilIdle();
    EXPECT_FALSE(done.isDone());  // the result sequence has not ended yet
    session().postResult(" now", false);
    session().endNow();
    clock.runUntilIdle();
    ASSERT_TRUE(done.isDone());
    EXPECT_EQ(done.task().result().text, "stop. now");
}

// Cancelling throws away even final text, and a finish after it returns an empty transcript
// without an error. An engine that was never prepared answers the same way.
TEST_F(SystemEngineTest, CancelEmptiesEverything)
{
    SystemTranscriptionEngine unprepared(recognizer);
    auto plain = finish(unprepared);
    clock.runUntilIdle();
    EXPECT_EQ(plain.task().result().text, "");

    SystemTranscriptionEngine engine(recognizer);
    ASSERT_FALSE(prepare(engine, "en-US"));
    session().postResult("hello", true);
    // Lets the engine receive "hello" first, so the empty text at the end shows that it was
    // discarded and not merely late.
    clock.runUntilIdle();
    auto cancelled = spawn([&engine] { return engine.cancel(); });
    clock.runUntilIdle();
    ASSERT_TRUE(cancelled.isDone());
    EXPECT_EQ(session().cancelCalls, 1);
    EXPECT_FALSE(engine.makeBufferHandler());
    auto done = finish(engine);
    clock.runUntilIdle();
    EXPECT_EQ(done.task().result().text, "");
}

// The same ten seconds also cover the wait for results after finalisation has failed. At the limit
// the volatile "left" is returned and the open session is cancelled.
TEST_F(SystemEngineTest, ResultsThatNeverEndStillLetFinishReturnAtTheDeadline)
{
    recognizer.nextFinalize = FakeRecognitionSession::Finalize::fails;  // and the sequence stays open
    SystemTranscriptionEngine engine(recognizer);
    ASSERT_FALSE(prepare(engine, "en-US"));
    session().postResult("left", false);
    auto done = finish(engine);
    clock.advanceSeconds(9.999);
    EXPECT_FALSE(done.isDone());
    clock.advanceSeconds(0.001);
    ASSERT_TRUE(done.isDone());
    EXPECT_EQ(done.task().result().text, "left");
    EXPECT_EQ(session().cancelCalls, 1);
}
