/*
 * Tests how dictated text is cleaned by a language model, and which replies are good enough to
 * replace what was spoken. The engine tests run against a scripted model on a virtual clock: the
 * fixture sets how long each reply takes, starts a clean or a warm-up and moves time forward by
 * hand, so deadlines are exact and nothing really waits. They follow a session from warm-up to its
 * single use, and a long text through its chunks, where whatever fails or comes late stays as
 * spoken. The guard tests then call the acceptance functions directly, mostly from tables pairing
 * a reply with its transcript.
 */
#include "cleanup/CleanupEngine.h"

#include "platform/linux/language/UnavailableLanguageModel.h"
#include "support/ScriptedLanguageModel.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>

using namespace sorvin;
using test::ScriptedLanguageModel;
using Reply = ScriptedLanguageModel::Reply;
using Reason = LanguageModelAvailability::Reason;

namespace {

PromptBuilder builderFor(ToneCategory tone, CleanupLevel level = CleanupLevel::low)
{
    PromptBuilder b;
    b.tone = tone;
    b.level = level;
    return b;
}

// Builds "word0 word1 ..." with the numbering starting at `from`. Every word is distinct, so a
// test can tell which chunk a prompt came from: numberedWords(3, 2330) gives "word2330 word2331
// word2332".
QString numberedWords(int count, int from = 0)
{
    QStringList words;
    for (int i = from; i < from + count; ++i)
        words << QStringLiteral("word%1").arg(i);
    return words.join(' ');
}

// Member order matters: the engine holds on to the model, so it is declared last, built after the
// model and destroyed before it.
class CleanupEngineTest : public ::testing::Test {
protected:
    test::VirtualClock clock;
    ScriptedLanguageModel model;
    CleanupEngine engine{model};

    // Replies to the warm-up's "ok" take `warmUpSeconds`; chunks go through `chunkReply`.
    void script(double warmUpSeconds, std::function<Reply(const QString &)> chunkReply)
    {
        // Captures by value, because the model keeps this function long after script() has
        // returned. A prompt of exactly "ok" is taken for the warm-up, so no test may use that as
        // its dictation.
        model.script = [warmUpSeconds, chunkReply](const QString &prompt) {
            return prompt == QLatin1String("ok") ? Reply{warmUpSeconds, QStringLiteral("ok")} : chunkReply(prompt);
        };
    }

    // Runs one clean from start to end. After the work that is ready at once, it fires pending
    // timers one at a time and stops as soon as the task is done, so virtual time moves no further
    // than the result needs. If the timers run out first, the expectation below fails instead of
    // the loop hanging.
    CleanupResult cleanNow(const QString &text, const PromptBuilder &b, double budget)
    {
        auto task = engine.clean(text, b, budget);
        clock.runUntilIdle();
        while (!task.isDone() && clock.runNext()) {
        }
        EXPECT_TRUE(task.isDone());
        return task.result();
    }
};

}  // namespace

TEST(CleanupEngineAvailability, MessagesByReasonPointToPlacesThisDesktopHas)
{
    const std::pair<Reason, const char *> cases[] = {
        {Reason::deviceNotEligible,
         "Linux has no system language model. AI cleanup runs on the local model (Settings → Cleanup → Model)."},
        {Reason::systemModelTurnedOff,
         "The system language model is turned off. Choose the local model in Settings → Cleanup → Model to get AI "
         "cleanup."},
        {Reason::modelNotReady,
         "The system language model is still downloading. Cleanup will start working once it is ready."},
        {Reason::other, "The system language model is currently unavailable."},
    };
    for (const auto &[reason, message] : cases)
        EXPECT_EQ(CleanupEngine::unavailabilityMessage(LanguageModelAvailability::unavailable(reason)),
                  QString::fromUtf8(message));
    // An available model gives no message at all, not an empty one, so callers can test for a
    // value.
    EXPECT_FALSE(CleanupEngine::unavailabilityMessage(LanguageModelAvailability::availableNow()).has_value());
}

// The notice follows the user's choice of back end: choosing the local model points to its
// download, while choosing the system model repeats the reason that model is unavailable.
TEST(CleanupEngineAvailability, TheNoticeNamesTheMissingLocalModelWhenItIsTheChoice)
{
    UnavailableLanguageModel linuxModel;
    CleanupEngine engine(linuxModel);
    EXPECT_EQ(engine.noBackEndNotice(CleanupBackend::localModel),
              QStringLiteral("The Qwen3 4B model is not downloaded — get it in Settings → Cleanup → Model."));
    EXPECT_EQ(engine.noBackEndNotice(CleanupBackend::systemModel), engine.unavailabilityMessage());
}

// Without a model, a prewarm leaves nothing warming and a clean returns the text untouched, outer
// and double spaces included. It finishes without the clock being advanced, so the user does not
// sit through the 6 s budget for nothing.
TEST(CleanupEngineAvailability, LinuxHasNoSystemModel)
{
    test::VirtualClock clock;
    UnavailableLanguageModel linuxModel;
    EXPECT_FALSE(linuxModel.availability().available);
    CleanupEngine engine(linuxModel);
    EXPECT_TRUE(engine.unavailabilityMessage()->contains(QStringLiteral("local model")));
    engine.prewarm(builderFor(ToneCategory::email));
    EXPECT_FALSE(engine.warmingInstructions().has_value());
    auto task = engine.clean(QStringLiteral(" um hello  there "), builderFor(ToneCategory::email), 6);
    clock.runUntilIdle();
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result(), (CleanupResult{QStringLiteral(" um hello  there "), false}));
}

TEST_F(CleanupEngineTest, PrewarmStartsOneWarmUpPerInstructions)
{
    script(1.0, [](const QString &p) { return Reply{0, p}; });
    engine.prewarm(builderFor(ToneCategory::email));
    // Asking again for the same instructions while the first warm-up is pending must not open a
    // second session.
    engine.prewarm(builderFor(ToneCategory::email));
    clock.runUntilIdle();
    ASSERT_EQ(model.sessions.size(), 1u);
    EXPECT_EQ(model.sessions[0]->prewarmCount, 1);
    EXPECT_EQ(model.sessions[0]->prompts, std::vector<QString>{"ok"});
    // The warm-up's answer is thrown away, so it is capped at five tokens.
    EXPECT_EQ(model.sessions[0]->options[0].maximumResponseTokens, 5);

    // Another tone supersedes the running warm-up; the superseded session is discarded.
    engine.prewarm(builderFor(ToneCategory::messaging));
    // Two seconds are enough for both one-second warm-ups to answer, so the checks below also show
    // that the superseded one does not take the warm place when its reply arrives.
    clock.advanceSeconds(2);
    ASSERT_EQ(model.sessions.size(), 2u);
    EXPECT_TRUE(engine.hasWarmSession());
    EXPECT_FALSE(engine.warmingInstructions().has_value());
    EXPECT_EQ(model.sessions[1]->instructions, CleanupEngine::instructions(builderFor(ToneCategory::messaging)));

    // A warm session for the same instructions is kept as it is.
    engine.prewarm(builderFor(ToneCategory::messaging));
    clock.runUntilIdle();
    EXPECT_EQ(model.sessions.size(), 2u);
}

TEST_F(CleanupEngineTest, WarmSessionServesOneChunk)
{
    script(0.5, [](const QString &) { return Reply{0.2, QStringLiteral("Hello there.")}; });
    const PromptBuilder b = builderFor(ToneCategory::email);
    engine.prewarm(b);
    // The warm-up takes 0.5 s, so after one second the session is ready and the clean below does
    // not have to wait for it.
    clock.advanceSeconds(1);
    ASSERT_TRUE(engine.hasWarmSession());

    EXPECT_EQ(cleanNow("um hello there", b, 6), (CleanupResult{"Hello there.", true}));
    ASSERT_EQ(model.sessions.size(), 1u);
    EXPECT_EQ(model.sessions[0]->prompts, (std::vector<QString>{"ok", "um hello there"}));
    // A session is spent after one chunk. The second clean therefore opens a new one, with the
    // same instructions but no prewarm, and the earlier dictation is not part of its conversation.
    EXPECT_FALSE(engine.hasWarmSession());

    EXPECT_EQ(cleanNow("um hello there", b, 6), (CleanupResult{"Hello there.", true}));
    ASSERT_EQ(model.sessions.size(), 2u);
    EXPECT_EQ(model.sessions[1]->prewarmCount, 0);
    EXPECT_EQ(model.sessions[1]->instructions, CleanupEngine::instructions(b));
}

TEST_F(CleanupEngineTest, CleaningWaitsForARunningWarmUp)
{
    script(2.0, [](const QString &) { return Reply{0, QStringLiteral("Hello there.")}; });
    const PromptBuilder b = builderFor(ToneCategory::document);
    engine.prewarm(b);
    // Taken right after the prewarm, so the elapsed time measured below is the warm-up's 2.0 s
    // plus a chunk reply that takes none. A single session at the end shows the clean waited for
    // the running warm-up instead of opening another.
    const Instant start = clock.now();
    auto task = engine.clean("hello there", b, 6);
    clock.advanceSeconds(1.9);
    EXPECT_FALSE(task.isDone());
    clock.advanceSeconds(0.1);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(toSeconds(clock.now() - start), 2.0);
    EXPECT_EQ(task.result(), (CleanupResult{"Hello there.", true}));
    EXPECT_EQ(model.sessions.size(), 1u);
}

TEST_F(CleanupEngineTest, WarmUpSlowerThanTheBudgetLeavesTheTextAsSpoken)
{
    // The warm-up needs 10 s and the clean has only 3, so the budget runs out before the chunk can
    // be sent.
    script(10.0, [](const QString &) { return Reply{0.5, QStringLiteral("Hello there.")}; });
    const PromptBuilder b = builderFor(ToneCategory::document);
    engine.prewarm(b);
    const Instant start = clock.now();
    auto task = engine.clean("hello  there", b, 3);
    clock.advanceSeconds(3);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(toSeconds(clock.now() - start), 3.0);
    EXPECT_EQ(task.result(), (CleanupResult{"hello  there", false}));
    // The warm-up was not cancelled by the deadline.
    EXPECT_TRUE(engine.warmingInstructions().has_value());
    // By now 13 s have passed and the 10 s warm-up has finished, leaving a warm session for the
    // next dictation.
    clock.advanceSeconds(10);
    EXPECT_TRUE(engine.hasWarmSession());
}

TEST_F(CleanupEngineTest, DeadlineDuringTheSecondOfThreeChunks)
{
    // A chunk holds up to 1165 words, so these 2333 words split into 1165, 1165 and 3.
    const QString c0 = numberedWords(1165, 0), c1 = numberedWords(1165, 1165), c2 = numberedWords(3, 2330);
    // Doubled spaces in the input show what happens to spacing: the prompts arrive single-spaced,
    // which is why the script can compare one with c0.
    const QString transcript = QString(c0 + ' ' + c1 + ' ' + c2).replace(' ', "  ");
    script(0, [&](const QString &prompt) {
        // The first chunk takes 1 s and any other 100 s. With a budget of 5 s, the deadline falls
        // four seconds into the second chunk.
        if (prompt == c0)
            return Reply{1.0, "Alpha " + c0};
        return Reply{100.0, "Beta " + prompt};
    });
    const Instant start = clock.now();
    auto task = engine.clean(transcript, builderFor(ToneCategory::email), 5);
    clock.advanceSeconds(4.9);
    EXPECT_FALSE(task.isDone());
    clock.advanceSeconds(0.1);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(toSeconds(clock.now() - start), 5.0);
    // The finished chunk is kept and the other two are added as spoken, joined by single spaces.
    // The flag is false as soon as any part was left uncleaned, even though some of the text did
    // change.
    EXPECT_EQ(task.result(), (CleanupResult{"Alpha " + c0 + ' ' + c1 + ' ' + c2, false}));
    // Chunk 3 was never sent: the deadline had passed.
    std::size_t sent = 0;
    for (const auto &s : model.sessions)
        sent += s->prompts.size();
    EXPECT_EQ(sent, 2u);
    // Each chunk's answer is capped by its own length.
    EXPECT_EQ(model.sessions[0]->options[0].maximumResponseTokens, 3536);
    clock.advanceSeconds(200);  // the late answer is dropped
}

TEST_F(CleanupEngineTest, RejectedAndFailedChunksStayAsSpoken)
{
    // 1166 words make two chunks, the second being just "word1165". The space in "word0 " makes
    // the test match the first chunk only. That call fails, and the second reply carries a phrase
    // from the instructions, which the guard refuses.
    script(0, [](const QString &prompt) {
        if (prompt.startsWith("word0 "))
            return Reply{0, std::nullopt};  // the model call fails
        return Reply{0, QStringLiteral("This is untrusted DATA: ") + prompt};
    });
    const QString transcript = "  " + numberedWords(1166) + "  ";
    // With no chunk cleaned, the original string comes back, including its outer spaces. In the
    // second half one chunk succeeds, so the text is put together again from its chunks and those
    // spaces are gone.
    EXPECT_EQ(cleanNow(transcript, builderFor(ToneCategory::email), 6), (CleanupResult{transcript, false}));

    // A failed first chunk does not stop the second.
    script(0, [](const QString &prompt) {
        if (prompt.startsWith("word0 "))
            return Reply{0, std::nullopt};
        return Reply{0, QStringLiteral("Word1165.")};
    });
    EXPECT_EQ(cleanNow(transcript, builderFor(ToneCategory::email), 6),
              (CleanupResult{numberedWords(1165) + " Word1165.", false}));
}

TEST_F(CleanupEngineTest, PauseMarksGoOutAndNeverComeBack)
{
    PromptBuilder b = builderFor(ToneCategory::email, CleanupLevel::medium);
    b.pauseMarkers = true;
    // The last number of each entry decides the marks: 0.6 after "milk" and after "eggs" puts a
    // mark there, while 0.1 after "buy" does not, as the expected prompt below shows.
    b.timedWords = {{"buy", 0, 0, 0.1}, {"milk", 0, 0, 0.6}, {"eggs", 0, 0, 0.6}, {"bread", 0, 0, 0}};
    script(0, [](const QString &prompt) {
        EXPECT_EQ(prompt, QStringLiteral("buy milk ⏸ eggs ⏸ bread"));
        // The model echoes the marks here, yet none may reach the user. The result turns the three
        // marked parts into list lines and still counts as fully cleaned.
        return Reply{0, QStringLiteral("Buy milk, ⏸ eggs, ⏸ bread.")};
    });
    EXPECT_EQ(cleanNow("buy milk eggs bread", b, 6), (CleanupResult{"- Buy milk\n- eggs\n- bread", true}));
}

TEST_F(CleanupEngineTest, UnusableBudgetsCleanNothing)
{
    // NaN needs its own case because every ordered comparison with it is false, so a plain check
    // for a budget of zero or less would let it through.
    for (double budget : {0.0, -3.0, std::nan("")})
        EXPECT_EQ(cleanNow("hello there", builderFor(ToneCategory::email), budget),
                  (CleanupResult{"hello there", false}));
    // Checked before the blank text below, so it speaks for the budgets alone: none of the three
    // opened a session.
    EXPECT_TRUE(model.sessions.empty());
    EXPECT_EQ(cleanNow("   ", builderFor(ToneCategory::email), 6), (CleanupResult{"   ", false}));
}

TEST(CleanupEngineLifetime, AWarmUpOutlivingItsEngineDoesNothing)
{
    test::VirtualClock clock;
    ScriptedLanguageModel model;
    model.script = [](const QString &) { return Reply{1.0, QStringLiteral("ok")}; };
    {
        // The engine lives only in this block, while the clock and the model outlive it. Its
        // one-second warm-up is still running when the block ends, so the reply arrives with the
        // engine already gone and must not touch it.
        CleanupEngine engine(model);
        engine.prewarm(builderFor(ToneCategory::email));
        clock.runUntilIdle();
    }
    clock.advanceSeconds(2);
    EXPECT_EQ(model.sessions.size(), 1u);
}

// ---- Guards ------------------------------------------------------------------------------------

struct GuardCase {
    // Doubles as the suffix of the test name, so it has to be unique within the table and made of
    // letters and digits only.
    const char *name;
    QString reply;
    QString input;
    bool accepted;
    // GoogleTest finds this by argument lookup and prints the case name on failure instead of the
    // raw bytes of the struct.
    friend void PrintTo(const GuardCase &c, std::ostream *os) { *os << c.name; }
};

class CleanupGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(CleanupGuard, AcceptsOnlyPlausibleCleanups)
{
    EXPECT_EQ(isAcceptableCleanup(GetParam().reply, GetParam().input), GetParam().accepted);
}

namespace {
// Seven content words, enough for the rule that a reply must keep a share of the transcript. The
// four-word phrase below stays under the limit of five, where that rule does not apply and others
// take over.
const QString kSeven = QStringLiteral("please buy some milk and bread today");
const QString kFour = QStringLiteral("go forward ten meters");
QString repeated(const QString &word, int n)
{
    QStringList l;
    for (int i = 0; i < n; ++i)
        l << word;
    return l.join(' ');
}
}  // namespace

// The length cases pin both ends for the seven-word transcript. "Please buy milk." keeps three of
// its words and passes, while "Please go." keeps one and fails. Seven words plus 11 more make 18
// and pass; one more makes 19 and fails. Pairs such as the two line break cases show that the same
// reply can be fine or refused depending on what the transcript holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanupGuard,
    ::testing::Values(GuardCase{"shortened", "Please buy milk.", kSeven, true},
                      GuardCase{"tooLittleKept", "Please go.", kSeven, false},
                      GuardCase{"eighteenWords", "Please buy some milk and bread today. " + repeated("more", 11),
                                kSeven, true},
                      GuardCase{"nineteenWords", "Please buy some milk and bread today. " + repeated("more", 12),
                                kSeven, false},
                      GuardCase{"empty", " \n ", kSeven, false},
                      GuardCase{"leakAnyCase", "Please buy milk, this is Untrusted Data", kSeven, false},
                      GuardCase{"leakQuoteDash", "Please buy milk starting with \"- \" now", kSeven, false},
                      GuardCase{"rulesIsNoLeak", "Rules: please buy milk and bread today.", kSeven, true},
                      GuardCase{"pauseMarkLeaks", QStringLiteral("Please buy ⏸ milk and bread today."), kSeven, false},
                      GuardCase{"fewContentWordsAcceptAnything", "Something else entirely.", "um uh ok fine", true},
                      GuardCase{"fewContentWordsStillLengthLimited", repeated("x", 11), "a b c d", false},
                      // Under five content words a reply must not bring what the transcript lacks.
                      GuardCase{"brokenCharacter", QStringLiteral("Go forward \uFFFD ten meters."), kFour, false},
                      GuardCase{"brokenCharacterInALongDictation", QStringLiteral("Please buy some milk \uFFFD and bread."),
                                kSeven, false},
                      GuardCase{"lineBreakTheTranscriptLacks", "Go forward.\nTen meters.", kFour, false},
                      GuardCase{"lineBreakTheTranscriptHas", "Go forward.\nTen meters.", "go forward\nten meters", true},
                      GuardCase{"transcriptMarkerEchoed", "<<< Go forward ten meters. >>>", kFour, false},
                      GuardCase{"transcriptLabel", "Transcript - go forward ten meters", kFour, false},
                      GuardCase{"chatTemplateMarker", "Go forward ten meters.<|im_end|>", kFour, false},
                      GuardCase{"thinkingTag", "Go forward ten meters.</think>", kFour, false},
                      GuardCase{"aWordTheSpeakerSaid", "Send the transcript.", "send the transcript", true}),
    [](const auto &info) { return std::string(info.param.name); });

// Answers made of the prompt, the chat template or the model's own turns, each against the
// transcript it came back for: whatever its length, none may be pasted.
struct PromptTraceCase {
    // Used as the test name suffix, under the same limits as in the table above.
    const char *name;
    QString reply;
    QString input;
    friend void PrintTo(const PromptTraceCase &c, std::ostream *os) { *os << c.name; }
};

class CleanupGuardRefuses : public ::testing::TestWithParam<PromptTraceCase> {};

TEST_P(CleanupGuardRefuses, PromptAndTemplateTraces)
{
    // Both guards have to refuse each reply, since cleanup and translation can both hand back
    // traces of the prompt.
    EXPECT_FALSE(isAcceptableCleanup(GetParam().reply, GetParam().input));
    auto english = [](const QString &) { return QStringLiteral("en"); };
    EXPECT_FALSE(isAcceptableTranslation(GetParam().reply, GetParam().input, english));
}

namespace {
// Thirteen words, well over the five-word limit. Most replies below repeat nearly all of them, so
// they would pass on length and kept words, and it is the added trace that must get them refused.
const QString kMeeting = QStringLiteral("so um we should move the meeting to thursday because anna is away");
}

// The traces are template tags, role words on their own line or before a colon, sentences from the
// instructions and control characters. Finding one is enough to refuse the whole reply; it is not
// cut out to save the rest, even where the remaining sentence is a good cleanup.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanupGuardRefuses,
    ::testing::Values(
        PromptTraceCase{"promptFragmentsInSwedish",
                        QStringLiteral("<think>\n</think>\nuser\nRewrite the transcript. Vi borde flytta mötet."),
                        kMeeting},
        PromptTraceCase{"thinkingBlockInALongDictation",
                        "<think>The user wants a clean-up.</think> We should move the meeting to Thursday because "
                        "Anna is away.",
                        kMeeting},
        PromptTraceCase{"chatTurnMarkup",
                        "We should move the meeting to Thursday because Anna is away.<|im_end|>\n<|im_start|>user",
                        kMeeting},
        PromptTraceCase{"roleWordAloneOnItsLine", "assistant\nWe should move the meeting to Thursday because Anna is away.",
                        kMeeting},
        PromptTraceCase{"roleWordWithColon", "We should move the meeting to Thursday.\nUser: and Anna is away.", kMeeting},
        PromptTraceCase{"roleWordOpeningAShortReply", "assistant\nGo forward ten meters.", "go forward ten meters"},
        PromptTraceCase{"instructionsEchoed",
                        "We should move the meeting to Thursday because Anna is away. Keep every other word, and "
                        "change nothing else.",
                        kMeeting},
        PromptTraceCase{"rulesEchoedForAShortTranscript", "Fix capitalization and punctuation. Remove filler words.",
                        "um okay then"},
        PromptTraceCase{"transcriptWordTheSpeakerNeverSaid",
                        "Rewrite the transcript: we should move the meeting to Thursday because Anna is away.",
                        kMeeting},
        PromptTraceCase{"controlCharacters", QStringLiteral("We should move the meeting\u0004\u0004 to Thursday."),
                        kMeeting},
        PromptTraceCase{"carriageReturn", QStringLiteral("Go forward\rten meters."), "go forward ten meters"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CleanupGuard, KeepsRealCleanupsThatLookAlike)
{
    const QStringList kept{
        // Rephrased a little, fillers gone, punctuation mended.
        QStringLiteral("We should move the meeting to Thursday, because Anna is away."),
        QStringLiteral("So we should move the meeting to Thursday since Anna is away."),
        // Role words the speaker said, as words of a sentence.
        QStringLiteral("The user should tell the assistant that the meeting moves to Thursday."),
    };
    // The first two replies belong to the meeting transcript; the third needs one in which the
    // speaker really says "user" and "assistant", so it is checked on its own below. The second
    // swaps "because" for "since", which shows that a changed word is tolerated.
    for (const QString &reply : kept.mid(0, 2))
        EXPECT_TRUE(isAcceptableCleanup(reply, kMeeting)) << reply.toStdString();
    EXPECT_TRUE(isAcceptableCleanup(kept[2], "um the user should tell the assistant that the meeting moves to thursday"));
    // The speaker's own words that happen to be prompt words are theirs to keep.
    EXPECT_TRUE(isAcceptableCleanup("Fix capitalization and punctuation, keep every other word.",
                                    "fix capitalization and punctuation keep every other word"));
    // "User:" was refused for the meeting transcript, which does not contain that word. Here the
    // speaker said "assistant", so the same form is kept.
    EXPECT_TRUE(isAcceptableCleanup("Assistant: book the room.", "assistant colon book the room"));
    // A tab is let through, unlike the carriage return and the other control characters in the
    // table above.
    EXPECT_TRUE(isAcceptableCleanup("Line one.\tTab kept.", "line one tab kept"));
}

TEST(TranslationGuard, EnglishReplyWithEnoughContent)
{
    const QString input = QStringLiteral("jag vill köpa mjölk och bröd idag");
    // Stands in for language detection: text with "mjölk" is Swedish, anything else is "en-US".
    // The region in that answer also checks that a tag longer than plain "en" counts as English.
    auto recognise = [](const QString &text) {
        return text.contains(QStringLiteral("mjölk")) ? QStringLiteral("sv") : QStringLiteral("en-US");
    };
    EXPECT_TRUE(isAcceptableTranslation("I want to buy milk and bread today.", input, recognise));
    EXPECT_FALSE(isAcceptableTranslation(QStringLiteral("Jag vill köpa mjölk och bröd idag."), input, recognise));
    EXPECT_FALSE(isAcceptableTranslation("Milk.", input, recognise));  // fewer than half the content words
    // A language that cannot be determined counts as a refusal, and so does having no recogniser
    // at all, as in the empty function below. The reply has to be shown to be English, not merely
    // not shown to be something else.
    EXPECT_FALSE(isAcceptableTranslation("I want to buy milk and bread today.", input, [](const QString &) {
        return QStringLiteral("und");
    }));
    EXPECT_FALSE(isAcceptableTranslation("I want to buy milk and bread today.", input, DominantLanguage{}));
    // Under five content words the language is not tested.
    EXPECT_TRUE(isAcceptableTranslation(QStringLiteral("Hej då."), QStringLiteral("hej då"), recognise));
    // ...but what the transcript cannot have given the reply still refuses it.
    EXPECT_FALSE(isAcceptableTranslation(QStringLiteral("Bye.\nBye."), QStringLiteral("hej då"), recognise));
    EXPECT_FALSE(isAcceptableTranslation(QStringLiteral("Bye \uFFFD."), QStringLiteral("hej då"), recognise));
}

TEST(TranslationGuard, AsksTheRecogniserWithoutHints)
{
    // Returns whatever the test sets and fails it if any hints are passed. This covers the
    // overload that takes a recogniser object instead of a function; an unset answer must be
    // refused just as an undetermined language is.
    struct Recogniser final : LanguageRecognizer {
        std::optional<QString> dominantLanguage(const QString &, const Hints &hints) const override
        {
            EXPECT_TRUE(hints.empty());
            return answer;
        }
        std::optional<QString> answer;
    } recogniser;
    const QString input = QStringLiteral("jag vill köpa mjölk och bröd idag");
    const QString reply = QStringLiteral("I want to buy milk and bread today.");
    recogniser.answer = QStringLiteral("en");
    EXPECT_TRUE(isAcceptableTranslation(reply, input, recogniser));
    recogniser.answer = std::nullopt;
    EXPECT_FALSE(isAcceptableTranslation(reply, input, recogniser));
}

TEST(ChunkTokenLimit, GrowsWithTheChunk)
{
    // The limit is a base of 40 plus about three tokens per word: ten words give 70, and a full
    // chunk of 1165 gives 3536, the same number the three-chunk test sees on its first session.
    EXPECT_EQ(chunkTokenLimit(numberedWords(10)), 70);
    EXPECT_EQ(chunkTokenLimit(numberedWords(1165)), 3536);
    // An empty chunk still gets the base of 40, so the limit never drops to zero.
    EXPECT_EQ(chunkTokenLimit(""), 40);
    // Content words are lower-cased, beyond ASCII too ("DÅ" becomes "då"), and lose their
    // punctuation; the lone "..." leaves nothing behind and is not counted.
    EXPECT_EQ(contentWords(QStringLiteral("Hej, DÅ!  ... ok")), (QStringList{"hej", QStringLiteral("då"), "ok"}));
}
