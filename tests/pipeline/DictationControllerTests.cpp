/*
 * Drives a DictationController through dictations on a scripted rig and checks what the user is
 * left with: the text field, clipboard, pill, menu notice, sounds, log and history. Tests hand
 * hotkey effects to handleEffect, or let the rig's helpers do the press, and then advance a
 * simulated clock, so timers and transcriptions finish when the test says so. What an engine
 * hears, or how it fails, is set on the rig beforehand. The table tests build a new rig for each
 * row, so history, clipboard and settings do not carry over between rows.
 */
#include "pipeline/DictationController.h"
#include "speech/TranscriptFilter.h"
#include "speech/SpeechError.h"
#include "stores/DictationRecord.h"
#include "stores/DictionaryStore.h"
#include "stores/HistoryStore.h"
#include "support/DictationRig.h"

#include <gtest/gtest.h>

#include <thread>

using namespace sorvin;
using namespace sorvin::test;
using Effect = HotkeyStateMachine::Effect;
using PK = DictationController::Phase::Kind;

namespace {

// Lays the words out on a time line: each lasts 0.3 s and is followed by 0.1 s, or by the given
// pause when it ends in a full stop. With a pause of 1.2, "Go on. Then" gives Go at 0 to 0.3, on.
// at 0.4 to 0.7 and Then from 1.9.
std::vector<TimedWord> timedWords(const QString &text, double pauseAfterSentence)
{
    std::vector<TimedWord> words;
    double t = 0;
    for (const QString &w : text.split(u' ', Qt::SkipEmptyParts)) {
        const bool sentenceEnd = w.endsWith(u'.');
        words.push_back(TimedWord{w, t, t + 0.3, sentenceEnd ? pauseAfterSentence : 0.1});
        // Reads the gap back from the word just stored, so the next start time agrees with the
        // gapAfter that the word carries.
        t += 0.3 + words.back().gapAfter;
    }
    return words;
}

// The rig is declared before the reference because members are initialised in that order and the
// controller comes from the rig. The controller therefore exists before a test body runs; tests
// that need settings in place at its start build a rig of their own.
struct ControllerTest : ::testing::Test {
    DictationRig rig;
    DictationController &c = rig.controller();

    // A push-to-talk dictation: key down, held `holdSeconds`, key up, then let it finish.
    void dictate(double holdSeconds = 1.0, double afterSeconds = 10.0)
    {
        // The default ten seconds after key-up leave time for the transcription, the paste, the
        // clipboard's return and the pill's fade to be over before anything is checked.
        rig.holdAndRelease(holdSeconds);
        rig.clock.advanceSeconds(afterSeconds);
    }
    std::vector<std::shared_ptr<DictationRecord>> records() { return rig.history->fetchAll(); }
};

}  // namespace

TEST_F(ControllerTest, PasteRoadStoresARecordAndRestoresTheClipboard)
{
    rig.nextTranscript.text = QStringLiteral("go forward ten meters");
    dictate();
    EXPECT_EQ(c.phase.get(), DictationController::Phase::idle());
    EXPECT_EQ(rig.field->text, QStringLiteral("go forward ten meters")) << "pasted into the field";
    ASSERT_EQ(records().size(), 1u);
    const auto r = records().front();
    EXPECT_EQ(r->rawText(), QStringLiteral("go forward ten meters"));
    EXPECT_TRUE(r->insertionSucceeded());
    EXPECT_EQ(r->engine(), QStringLiteral("pocketsphinx"));  // the system engine by its own name
    // Comparing the whole list also rules out a further sound, such as the Bottle that goes with a
    // text that could not be delivered.
    EXPECT_EQ(rig.sounds.names(), (QStringList{QStringLiteral("Pop"), QStringLiteral("Morse")}));
}

// Runs one plain push-to-talk dictation per row and looks at the record it leaves. The rows share
// the press and differ in what setUp changes on the rig.
TEST_F(ControllerTest, FinishPipelineRecordFields)
{
    struct Case {
        const char *name;
        std::function<void(DictationRig &)> setUp;
        // The record is null when the history is empty, so a check that reads fields has to assert
        // it first; the row with history off expects the null.
        std::function<void(DictationRig &, const DictationRecord *)> check;
    };
    // Three sentences, so with timedWords there are two long pauses between sentences where a
    // paragraph break can go. The lambda below copies the text because it needs it when it runs.
    const QString longText = QStringLiteral(
        "We met the team today and talked about the plan. Everyone agreed that the launch should wait a week. "
        "Then we looked at the budget for the next quarter together.");
    const std::vector<Case> cases = {
        {"budget 3 s with a 2.2 s transcription skips clean-up",
         [](DictationRig &r) {
             r.settings->cleanupBackend = CleanupBackend::systemModel;
             r.settings->cleanupLevel = CleanupLevel::low;
             // Transcribing counts against the clean-up budget: 3.0 s less 2.2 s leaves 0.80 s,
             // which is too little for the clean-up to be started.
             r.settings->cleanupBudget = 3.0;
             r.finishSeconds = 2.2;
         },
         [](DictationRig &r, const DictationRecord *rec) {
             ASSERT_TRUE(rec);
             EXPECT_FALSE(rec->wasCleaned());
             // A skipped pass leaves the duration unset instead of zero, so the history can tell
             // "did not run" from "took no time".
             EXPECT_FALSE(rec->cleanupSeconds().has_value());
             EXPECT_NEAR(*rec->transcribeSeconds(), 2.2, 1e-6);
             EXPECT_TRUE(r.logs.contains(QStringLiteral("cleanup skipped: 0.80 s left of a 3.0 s budget")));
         }},
        {"level none with email gets the pause breaks in the raw text",
         [longText](DictationRig &r) {
             r.settings->cleanupLevel = CleanupLevel::none;
             r.settings->toneOverrides = ToneOverrides{{r.frontApp.appId, ToneCategory::email}};
             r.nextTranscript.text = longText;
             // The sentence ends get 1.2 s against 0.1 s between the other words, a contrast large
             // enough to be taken for a pause break.
             r.nextTranscript.words = timedWords(longText, 1.2);
             // Has to follow the line above, since the marks are worked out from the words already
             // stored in the transcript.
             r.nextTranscript.marks = ProsodyMarks::detect(r.nextTranscript.words, {});
         },
         [](DictationRig &, const DictationRecord *rec) {
             ASSERT_TRUE(rec);
             // The breaks belong to the raw text itself; with clean-up at none there is no later
             // step that could have put them in.
             EXPECT_TRUE(rec->rawText().contains(QStringLiteral("\n\n")));
             EXPECT_FALSE(rec->cleanedText().has_value()) << "no replacement changed the text";
             EXPECT_GE(*rec->pauseBreakCount(), 1);
             EXPECT_TRUE(rec->medianGapSeconds().has_value());
         }},
        {"level none with English output on the local model translates",
         [](DictationRig &r) {
             r.nextTranscript.text = QStringLiteral("hej där");
             r.useLocalModel(QStringLiteral("Hello there."));
             // The rule is keyed by the identifier of the rig's front application, so it applies
             // to this dictation; other applications would keep the language as spoken.
             r.settings->outputLanguageOverrides = OutputLanguageOverrides{{r.frontApp.appId, OutputLanguage::english}};
         },
         [](DictationRig &r, const DictationRecord *rec) {
             ASSERT_TRUE(rec);
             EXPECT_EQ(rec->translatedTo(), QStringLiteral("en"));
             EXPECT_TRUE(rec->cleanupSeconds().has_value()) << "a pass ran, at least at level low";
             EXPECT_EQ(rec->pauseBreakCount(), 0);
             EXPECT_TRUE(rec->wasCleaned());
             // The record keeps both texts: what was said stays in the raw text while the
             // translation goes into the cleaned text.
             EXPECT_EQ(rec->rawText(), QStringLiteral("hej där"));
             EXPECT_EQ(rec->cleanedText(), QStringLiteral("Hello there."));
             EXPECT_EQ(r.field->text, QStringLiteral("Hello there.")) << "the translation is what is pasted";
         }},
        {"app switch before the paste offers the text for copying",
         [](DictationRig &r) { r.switchAppDuringFinish = true; },
         [](DictationRig &r, const DictationRecord *rec) {
             ASSERT_TRUE(rec);
             EXPECT_FALSE(rec->insertionSucceeded());
             EXPECT_TRUE(r.sounds.names().contains(QStringLiteral("Bottle")));
             EXPECT_EQ(r.controller().pill().model().state.get(), PillState::copyFallback());
             // The text is held by the controller as well as announced by the pill, because the
             // pill's copy button needs something to put on the clipboard.
             EXPECT_TRUE(r.controller().pendingCopyText().has_value());
         }},
        {"Sorvin's own window without a text field in front offers the text for copying",
         [](DictationRig &r) {
             // The process id stays that of the rig's front application, so nothing looks like a
             // switch of application; it is the identifier that marks the window as Sorvin's own.
             r.workspace.front = RunningApp{r.frontApp.pid, QStringLiteral("se.quentor.sorvin"), QStringLiteral("Sorvin")};
         },
         [](DictationRig &r, const DictationRecord *rec) {
             ASSERT_TRUE(rec);
             EXPECT_FALSE(rec->insertionSucceeded());
             // An empty list of posted keys shows that the paste was not even tried, unlike the
             // cases where a chord goes out and is not read.
             EXPECT_TRUE(r.keys.posted.empty()) << "no paste chord";
             EXPECT_EQ(r.controller().pill().model().state.get(), PillState::copyFallback());
             EXPECT_EQ(r.controller().pendingCopyText(), QStringLiteral("hello there"));
         }},
        {"no front app at key-up nor at paste time pastes",
         [](DictationRig &r) {
             // With no front application from start to end there is nothing to compare at paste
             // time, and that must not be mistaken for a switch of application.
             r.workspace.front.reset();
             r.settings->autoLearnEnabled = true;
         },
         [](DictationRig &r, const DictationRecord *rec) {
             ASSERT_TRUE(rec);
             // The record is still stored, with an empty identifier in place of the application's.
             EXPECT_EQ(rec->bundleId(), QString());
             EXPECT_EQ(r.field->text, QStringLiteral("hello there"));
             EXPECT_EQ(r.keys.posted.size(), 1u) << "one paste chord";
             // Learning from corrections is switched on in this row, so the idle watcher comes
             // from the absent application and not from the setting.
             EXPECT_FALSE(r.watcher->isWatching()) << "no app to watch for corrections";
             EXPECT_FALSE(r.controller().hasPendingSuggestion());
         }},
        {"a paste the app in front is not seen reading is not recorded as inserted",
         [](DictationRig &r) { r.pasteboard.knowsReaders = false; },
         [](DictationRig &r, const DictationRecord *rec) {
             ASSERT_TRUE(rec);
             // The text does land in the field here, but without a sighting of the reader the
             // record must not claim success: the flag reports what could be confirmed.
             EXPECT_FALSE(rec->insertionSucceeded());
             EXPECT_EQ(r.field->text, QStringLiteral("hello there")) << "the paste went ahead";
             const QStringList delivery = r.logs.messages(QStringLiteral("delivery"));
             // Asserts the count before front() is called on the list, which must not be done when
             // it is empty.
             ASSERT_EQ(delivery.size(), 1) << "a lost paste is logged";
             // Matches the end of the line because the logged message may carry other text before
             // the reason.
             EXPECT_TRUE(delivery.front().endsWith(QStringLiteral(
                 "not pasted: Sorvin cannot see whether the app in front read the pasted text; the text is left on the clipboard")))
                 << delivery.front().toStdString();
         }},
        {"history off stores nothing",
         [](DictationRig &r) { r.settings->historyEnabled = false; },
         [](DictationRig &r, const DictationRecord *rec) {
             // Turning history off affects the record alone; the paste checked on the next line
             // goes ahead as usual.
             EXPECT_FALSE(rec);
             EXPECT_EQ(r.field->text, QStringLiteral("hello there"));
         }},
        {"no timed words: no gap statistics",
         [](DictationRig &) {},
         [](DictationRig &, const DictationRecord *rec) {
             ASSERT_TRUE(rec);
             // The transcript has no word times here. Statistics that need them are left unset,
             // while the number of breaks is a plain zero because none was made.
             EXPECT_FALSE(rec->medianGapSeconds().has_value());
             EXPECT_FALSE(rec->rejectedBreakSites().has_value());
             EXPECT_EQ(rec->pauseBreakCount(), 0);
         }},
        {"a dictionary pair replaces whole words",
         [](DictationRig &r) {
             // With clean-up at none, the dictionary is the one thing that can change the text, so
             // a cleaned text in the record is its work: "hello there" becomes "hello world".
             r.settings->cleanupLevel = CleanupLevel::none;
             r.dictionary->learn(QStringLiteral("there"), QStringLiteral("world"), DictionaryEntry::Source::manual);
         },
         [](DictationRig &r, const DictationRecord *rec) {
             ASSERT_TRUE(rec);
             EXPECT_EQ(rec->cleanedText(), QStringLiteral("hello world"));
             EXPECT_EQ(r.field->text, QStringLiteral("hello world"));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each row; the fixture's own rig and controller stay unused in this test,
        // and the loop variable c hides the fixture's c.
        DictationRig r;
        // Set before setUp so that a row may replace it, as the rows with the long text and with
        // the Swedish text do.
        r.nextTranscript.text = QStringLiteral("hello there");
        c.setUp(r);
        r.runPushToTalk();
        // The vector keeps the shared records alive while check works on a bare pointer into it,
        // so it must not be a temporary inside the call.
        auto all = r.history->fetchAll();
        c.check(r, all.empty() ? nullptr : all.front().get());
        EXPECT_EQ(r.controller().phase.get(), DictationController::Phase::idle());
    }
}

// Whatever keeps the text from the window, it ends on the clipboard as plain text anyone may
// paste, and the pill, the menu and the log say so; the history says not inserted.
TEST(DictationControllerDelivery, AnUndeliverableTextStaysOnTheClipboardAndIsAnnounced)
{
    // The row gives one way for delivery to fail and the reason the log must state; everything
    // else is expected to be alike for all four.
    struct Case {
        const char *name;
        std::function<void(DictationRig &)> setUp;
        const char *logged;
    };
    const Case cases[] = {
        {"a paste the app in front never reads", [](DictationRig &r) { r.pastingKeys.ignoresPaste = true; },
         "not pasted: the app in front never read the pasted text; the text is left on the clipboard"},
        {"keys the desktop refuses", [](DictationRig &r) { r.keys.failPosting = true; },
         "not pasted: the test refuses the keys; the text is left on the clipboard"},
        {"another app in front at paste time", [](DictationRig &r) { r.switchAppDuringFinish = true; },
         "not pasted: another app came to the front; the text is left on the clipboard"},
        {"a focused element that takes no text",
         [](DictationRig &r) {
             // Role, selection and settable value are all changed together, so the element gives
             // no sign at all of taking text.
             r.field->roleValue = AccessibleRole::other;
             r.field->selection.reset();
             r.field->valueSettable = false;
         },
         "not pasted: the focused element takes no text; the text is left on the clipboard"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DictationRig r;
        r.nextTranscript.text = QStringLiteral("hello there");
        // Something of the user's lies on the clipboard first, which shows that the fallback
        // replaces it and that the normal return of the old contents does not happen.
        r.pasteboard.foreignText(QStringLiteral("what the user copied"));
        c.setUp(r);
        r.runPushToTalk();
        DictationController &ctl = r.controller();
        EXPECT_EQ(ctl.phase.get(), DictationController::Phase::idle());
        const auto items = r.pasteboard.items();
        // One item and no more: leftovers of the user's earlier contents beside the dictated text
        // would make the size two.
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0], plainTextItem(QStringLiteral("hello there")))
            << "plain text in every text type, no transient or concealed marker, for any app";
        EXPECT_EQ(ctl.pill().model().state.get(), PillState::copyFallback());
        // The notice is set even though the phase is idle again, so the menu still explains the
        // failure once the pill has gone.
        EXPECT_EQ(ctl.lastFailureNotice.get(), DictationController::copyFallbackNotice());
        EXPECT_TRUE(r.logs.contains(QString::fromUtf8(c.logged))) << r.logs.messages().join(u'\n').toStdString();
        // Goes through the whole log, not just the line about delivery, since the words could leak
        // from another step of the pipeline.
        for (const QString &line : r.logs.messages())
            EXPECT_FALSE(line.contains(QStringLiteral("hello there"))) << "no dictated text in the log";
        const auto rows = r.history->fetchAll();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_FALSE(rows.front()->insertionSucceeded());
        EXPECT_TRUE(r.sounds.names().contains(QStringLiteral("Bottle")));
    }
}

// A clipboard that could not be read whole in time (a huge text still arriving) is the user's
// and stays: neither the paste nor the copy fallback writes over it. The text waits for the
// pill's click, which is all there is of it with history off; the notice says where it is.
TEST(DictationControllerDelivery, AClipboardThatCannotBeReadInTimeIsLeftAsItWas)
{
    // History matters to the wording alone: the clipboard is spared both times, but the notice can
    // point to the History only when the text was stored there.
    for (const bool history : {true, false}) {
        SCOPED_TRACE(history ? "history on" : "history off");
        DictationRig r;
        r.settings->historyEnabled = history;
        r.nextTranscript.text = QStringLiteral("hello there");
        // This is the text that must survive; it is compared again after the failed delivery and
        // is replaced only by the click at the end.
        r.pasteboard.foreignText(QStringLiteral("what the user copied"));
        r.pasteboard.cutSaves = true;
        r.runPushToTalk();
        DictationController &ctl = r.controller();
        EXPECT_EQ(ctl.phase.get(), DictationController::Phase::idle());
        EXPECT_EQ(r.pasteboard.text(), QStringLiteral("what the user copied"));
        // Pasting needs the clipboard for the dictated text, so once the old contents cannot be
        // kept the chord is not sent either.
        EXPECT_TRUE(r.keys.posted.empty());
        EXPECT_EQ(ctl.lastFailureNotice.get(), DictationController::clipboardKeptNotice(history));
        // Both sides are booleans: with history on the word must appear in the notice, with
        // history off it must be absent.
        EXPECT_EQ(ctl.lastFailureNotice.get()->contains(QStringLiteral("History")), history);
        EXPECT_EQ(ctl.pill().model().state.get(), PillState::copyFallback(DictationController::clipboardKeptPillText()));
        EXPECT_TRUE(r.logs.contains(QStringLiteral("not pasted: the clipboard's contents could not be read in time to be put "
                                                   "back; the clipboard is left as it was")))
            << r.logs.messages().join(u'\n').toStdString();
        const auto rows = r.history->fetchAll();
        // Stops before rows.front() is used; with history off the list is empty and the block
        // below is skipped.
        ASSERT_EQ(rows.size(), history ? 1u : 0u);
        if (history) {
            EXPECT_FALSE(rows.front()->insertionSucceeded());
            EXPECT_EQ(rows.front()->rawText(), QStringLiteral("hello there"));
        }
        // The user's click puts the text on the clipboard in place of their own.
        ctl.pill().model().onCopy();
        EXPECT_EQ(r.pasteboard.text(), QStringLiteral("hello there"));
        // The click is the user's own decision, so it may overwrite what the automatic fallback
        // had to leave alone.
        EXPECT_EQ(ctl.pill().model().state.get(), PillState::copied());
    }
}

TEST_F(ControllerTest, StartRefusalsAndTheirNotices)
{
    // Counts the callbacks across the whole test, so the expected values run 1, 2, 3 and a refusal
    // reported twice would show at the next check.
    int refused = 0;
    c.onCaptureRefused = [&] { ++refused; };

    c.isPaused = true;
    // Stands for the hotkey machine, which hands its effects to this method; the second argument
    // says whether the dictation is hands-free.
    c.handleEffect(Effect::beginCapture, false);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(c.pill().model().state.get(), PillState::refused(DictationController::pausedNotice())) << "the pill says why";
    ASSERT_TRUE(rig.pillDesktop->window);
    EXPECT_TRUE(rig.pillDesktop->window->visible);
    EXPECT_EQ(c.lastFailureNotice.get(), std::nullopt) << "the menu already says Resume";
    // The extra 0.3 s covers the pill's fade, after which the state returns to idle.
    rig.clock.advanceSeconds(DictationController::kRefusalShownSeconds + 0.3);
    EXPECT_EQ(c.pill().model().state.get(), PillState::idle());
    // Cleared before the next part, so that the second refusal can come from secure input alone.
    c.isPaused = false;

    rig.accessibility.secureInput = true;
    c.handleEffect(Effect::beginCapture, false);
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(c.pill().model().state.get(), PillState::secureInputBlocked());
    // At 1.5 s the message must still be there; the next step brings the total to 1.8 s, past the
    // 1.6 s of display and the 0.15 s of fade, 1.75 s together.
    rig.clock.advanceSeconds(1.5);
    EXPECT_EQ(c.pill().model().state.get(), PillState::secureInputBlocked());
    rig.clock.advanceSeconds(0.3);  // 1.6 s, then the 0.15 s fade
    EXPECT_EQ(c.pill().model().state.get(), PillState::idle()) << "hidden 1.6 s later";
    rig.accessibility.secureInput = false;

    EXPECT_EQ(c.phase.get(), DictationController::Phase::idle());
    // Refusals come before an engine is made, so the microphone has not been opened for a press
    // that leads nowhere.
    EXPECT_EQ(rig.enginesMade, 0) << "nothing recorded";

    // Sets the phase by hand instead of running a dictation into it. This comes last because the
    // controller is left in a phase that no running work will end.
    c.phase = DictationController::Phase::cleaning();
    c.handleEffect(Effect::beginCapture, false);
    EXPECT_EQ(refused, 3) << "a press while cleaning is refused";
}

// A password field that takes focus after key-up gets nothing: not pasted, not copied, not
// stored; the pill says why and goes.
TEST(DictationControllerSecureInput, APasswordFieldAfterKeyUpGetsNothing)
{
    // Times are counted from key-up. The engine takes 0.3 s and the model's scripted reply 0.5 s,
    // so 0.1 s falls into the transcription and 0.4 s into the clean-up that follows it.
    const struct {
        const char *name;
        double secureAfterSeconds;  // after key-up
    } cases[] = {
        {"while the engine transcribes", 0.1},
        {"while the clean-up runs", 0.4},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        DictationRig r;
        r.settings->cleanupBackend = CleanupBackend::systemModel;
        r.settings->cleanupLevel = CleanupLevel::low;
        r.finishSeconds = 0.3;
        // Answers with the prompt itself; the content is of no interest because the result must
        // not reach the user.
        r.systemModel.script = [](const QString &prompt) { return ScriptedLanguageModel::Reply{0.5, prompt}; };
        const std::vector<PasteboardItem> clipboard = {{{pasteboard_types::plainText, QByteArray("the user's own")}}};
        // This is the first write on the pasteboard. The count of one checked further down
        // therefore means that the controller wrote nothing, not even the same contents again.
        r.pasteboard.writeItems(clipboard);
        DictationController &c = r.controller();
        r.holdAndRelease();
        r.clock.advanceSeconds(row.secureAfterSeconds);
        // The cleaning phase spans the transcription as well as the clean-up, so it holds for both
        // rows. Without this check the focus change might come after the dictation had ended.
        ASSERT_EQ(c.phase.get(), DictationController::Phase::cleaning());
        r.accessibility.secureInput = true;
        // Long enough for both stages to run out in either row, and short enough for the message
        // to be still on the pill.
        r.clock.advanceSeconds(1.0);

        EXPECT_EQ(c.phase.get(), DictationController::Phase::idle());
        EXPECT_EQ(c.pill().model().state.get(), PillState::secureInputBlocked());
        EXPECT_EQ(r.field->text, QString()) << "nothing pasted";
        EXPECT_TRUE(r.keys.posted.empty());
        // Offering the text for copying would keep it one click away from the password field, so
        // the pending text has to be absent too.
        EXPECT_FALSE(c.pendingCopyText().has_value()) << "nothing offered for copying";
        EXPECT_EQ(r.pasteboard.items(), clipboard) << "the clipboard as the user left it";
        EXPECT_EQ(r.pasteboard.writes, 1);
        EXPECT_TRUE(r.history->fetchAll().empty()) << "nothing stored";
        // Bottle goes with a text left for copying, and here there is none.
        EXPECT_FALSE(r.sounds.names().contains(QStringLiteral("Bottle")));
        r.clock.advanceSeconds(2.0);
        EXPECT_EQ(c.pill().model().state.get(), PillState::idle()) << "gone 1.6 s after it showed";
    }
}

// A refusal in the desktop's consent dialog: the menu's notice says how the user is asked again,
// and where the desktop keeps no consent, that it asks at each start.
TEST_F(ControllerTest, ARefusedConsentsNoticeSaysWhenTheDesktopAsksAgain)
{
    // The second column names the desktop that keeps no consent, and that name turns up in the
    // last sentence of the notice.
    const struct {
        const char *name;
        QString askedAtEachStartBy;
        QString notice;
    } cases[] = {
        {"a desktop that keeps the consent", QString(),
         QStringLiteral("Keyboard access was refused — the text is on the clipboard: press Ctrl+V to paste it. Sorvin asks again at "
                        "its next start.")},
        {"GNOME, asking at each start", QStringLiteral("GNOME"),
         QStringLiteral("Keyboard access was refused — the text is on the clipboard: press Ctrl+V to paste it. GNOME asks for "
                        "permission to type at each start of Sorvin.")},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        DictationRig r;
        r.consentAskedAtEachStartBy = row.askedAtEachStartBy;
        // The code kConsentRefused travels with the error and marks it as a refused consent; the
        // notice expected here differs from the general one for keys that could not be posted.
        r.keys.refusal = Error::make(QStringLiteral("The desktop refused Sorvin's keyboard access."), QStringLiteral("portal"),
                                     KeySynthesizer::kConsentRefused);
        DictationController &c = r.controller();
        r.nextTranscript.text = QStringLiteral("hello there");
        r.runPushToTalk();
        EXPECT_EQ(c.lastFailureNotice.get(), row.notice);
        // A refused consent ends like other failed deliveries, with the text kept for copying; the
        // wording of the notice is what changes.
        EXPECT_EQ(c.pendingCopyText(), QStringLiteral("hello there")) << "the text waits on the clipboard";
    }
}

// Covers presses refused because no engine can be planned. Both rows reach that state through the
// language settings, with the controller already running.
TEST_F(ControllerTest, APressThatCannotStartShowsItsReasonOnThePillAndInTheMenu)
{
    const struct {
        const char *name;
        std::function<void(DictationRig &)> setUp;
        QString notice;
    } cases[] = {
        {"no language chosen", [](DictationRig &r) { r.settings->dictationLanguages = std::vector<DictationLanguage>{}; },
         QStringLiteral("No dictation language selected — choose one in Settings → Languages.")},
        {"the chosen language's model missing",
         [](DictationRig &r) { r.settings->dictationLanguages = {DictationLanguage::swedish}; },
         QStringLiteral("KB-Whisper small is not installed yet — download in Settings → Languages.")},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        DictationRig r;
        DictationController &controller = r.controller();
        int refused = 0;
        controller.onCaptureRefused = [&] { ++refused; };
        row.setUp(r);
        // The plan follows the settings by queued work, so the queue is emptied first; otherwise
        // the press could still meet the old plan.
        r.clock.runUntilIdle();
        // The rows depend on a plan without a back end. If this failed, the press would start a
        // recording and the later checks would mislead.
        ASSERT_FALSE(r.plan->plan.get().backend);

        r.keyState.down.insert(ModifierKey::rightControl);
        controller.handleEffect(Effect::beginCapture, false);
        // The callback lets the owner of the key handling know that the press led to nothing, even
        // though the key is still down.
        EXPECT_EQ(refused, 1);
        EXPECT_EQ(controller.phase.get(), DictationController::Phase::idle());
        EXPECT_EQ(controller.lastFailureNotice.get(), row.notice) << "the menu says it";
        EXPECT_EQ(controller.pill().model().state.get(), PillState::refused(row.notice)) << "and so does the pill";
        ASSERT_TRUE(r.pillDesktop->window);
        EXPECT_TRUE(r.pillDesktop->window->visible);
        EXPECT_EQ(r.enginesMade, 0);

        // First 0.1 s before the time is up, then 0.3 s further, which is 0.2 s past it and so
        // beyond the 0.15 s fade.
        r.clock.advanceSeconds(DictationController::kRefusalShownSeconds - 0.1);
        EXPECT_EQ(controller.pill().model().state.get(), PillState::refused(row.notice));
        r.clock.advanceSeconds(0.3);  // then the fade
        EXPECT_EQ(controller.pill().model().state.get(), PillState::idle());
        EXPECT_FALSE(r.pillDesktop->window->visible);
        // The pill's message is brief by design of its timer, while the notice stays so that the
        // reason can be looked up later.
        EXPECT_EQ(controller.lastFailureNotice.get(), row.notice) << "the menu keeps it";
    }
}

// Works on the static text functions alone, so no rig or clock is needed. The order of the cases
// goes from a missing download to a failure while dictating.
TEST(DictationControllerTexts, NotReadyMessages)
{
    using P = SpeechPlan::Problem;
    EXPECT_EQ(DictationController::notReadyMessage(P::needsDownload({SpeechAsset::parakeet()})),
              QStringLiteral("Parakeet is not installed yet — download in Settings → Languages."));
    // With two models the names are joined by "and" and the verb turns to the plural.
    EXPECT_EQ(DictationController::notReadyMessage(P::needsDownload({SpeechAsset::parakeet(), SpeechAsset::kbWhisper()})),
              QStringLiteral("Parakeet and KB-Whisper small are not installed yet — download in Settings → Languages."));
    EXPECT_EQ(DictationController::notReadyMessage(P::needsDownload({})),
              QStringLiteral("No model is not installed yet — download in Settings → Languages."));
    EXPECT_EQ(DictationController::notReadyMessage(P::noLanguages()),
              QStringLiteral("No dictation language selected — choose one in Settings → Languages."));
    // No stated problem still gives a usable sentence that leads to the same settings page.
    EXPECT_EQ(DictationController::notReadyMessage(std::nullopt),
              QStringLiteral("Dictation is not set up — open Settings → Languages."));
    // The system engine's model comes from a package: the message names it, not the download button.
    const auto package = [](const SpeechLocale &l) -> std::optional<QString> {
        // Decides by the language code, so en-GB and en-US get the same package while another
        // language gets no hint.
        if (l.languageCode() == QStringLiteral("en"))
            return QStringLiteral("install the package pocketsphinx-en-us (sudo apt install pocketsphinx-en-us)");
        return std::nullopt;
    };
    const auto systemModel = P::needsDownload({SpeechAsset::systemEngine(SpeechLocale(QStringLiteral("en-GB")))});
    // The hint takes the place of the words about downloading, because the system engine's model
    // is not fetched by Sorvin itself.
    EXPECT_EQ(DictationController::notReadyMessage(systemModel, package),
              QStringLiteral("Pocketsphinx's English model is not installed yet — install the package pocketsphinx-en-us "
                             "(sudo apt install pocketsphinx-en-us)."));
    // The same hint function is passed for Parakeet, but it concerns the system engine's models
    // and leaves this sentence as it was.
    EXPECT_EQ(DictationController::notReadyMessage(P::needsDownload({SpeechAsset::parakeet()}), package),
              QStringLiteral("Parakeet is not installed yet — download in Settings → Languages."));

    auto texts = [](SpeechError e, std::optional<TranscriptionBackend> b = std::nullopt) {
        // Wraps the error without throwing it, since failureTexts takes an exception_ptr, the form
        // in which a failure is carried out of asynchronous work.
        return DictationController::failureTexts(std::make_exception_ptr(e), b);
    };
    EXPECT_EQ(texts(SpeechError(SpeechError::Kind::noInputDevice, "x")).notice, QStringLiteral("No microphone available."));
    // The model is named after the back end given in the second argument; the error's own text "x"
    // does not appear.
    EXPECT_EQ(texts(SpeechError(SpeechError::Kind::modelNotDownloaded, "x"), TranscriptionBackend::parakeet).notice,
              QStringLiteral("The Parakeet model is not downloaded — get it in Settings → Languages."));
    // Here the origin comes with the error and no back end is given. The pill has its own shorter
    // text, which sends the user to the menu for the rest.
    EXPECT_EQ(texts(SpeechError(SpeechError::Kind::modelNotDownloaded, "x", SpeechError::Origin::kbWhisper)).pillMessage,
              QStringLiteral("Speech model missing — see menu"));
    // An error without a sentence of its own falls back to "Dictation failed:" followed by the
    // text it carries.
    EXPECT_EQ(texts(SpeechError(SpeechError::Kind::noAudioFormat, "no format")).notice, QStringLiteral("Dictation failed: no format"));
    const auto localeMissing = std::make_exception_ptr(SpeechError(SpeechError::Kind::localeNotInstalled, "x"));
    // The third argument is an instruction without a full stop, which is put after the dash and
    // closed with one.
    EXPECT_EQ(DictationController::failureTexts(localeMissing, TranscriptionBackend::systemEngine,
                                                QStringLiteral("install the package pocketsphinx-en-us"))
                  .notice,
              QStringLiteral("Speech model for the selected language is not installed — install the package "
                             "pocketsphinx-en-us."));
}

// Looks just before and just after the threshold of 0.25 s: at 0.24 s nothing may be heard, at
// 0.26 s sound, expanded pill and muting are all there.
TEST_F(ControllerTest, FeedbackComesAfterAQuarterSecondOnlyWhileTheKeyIsHeld)
{
    // The key has to be down in the rig's key state as well, since the effect alone does not show
    // that the user is still holding it when the quarter second is over.
    rig.keyState.down.insert(ModifierKey::rightControl);
    c.handleEffect(Effect::beginCapture, false);
    rig.clock.advanceSeconds(0.24);
    EXPECT_TRUE(rig.sounds.played.empty());
    EXPECT_FALSE(c.pill().model().expanded.get()) << "still the starting pill";
    rig.clock.advanceSeconds(0.02);
    EXPECT_EQ(rig.sounds.names(), QStringList{QStringLiteral("Pop")});
    EXPECT_TRUE(c.pill().model().expanded.get());
    EXPECT_TRUE(rig.output.devices[1].muted) << "muted while dictating";
    c.handleEffect(Effect::commit, false);
    // The output is free again as soon as commit returns, without any clock time, so other sound
    // does not stay muted through the transcription.
    EXPECT_FALSE(rig.output.devices[1].muted);
    rig.clock.advanceSeconds(10);

    // A tap: released before the threshold, the machine cancels; no sound, no muting.
    DictationRig tap;
    tap.keyState.down.insert(ModifierKey::rightControl);
    tap.controller().handleEffect(Effect::beginCapture, false);
    tap.clock.advanceSeconds(0.1);
    // Released before the cancel, in the order in which a real tap produces the two.
    tap.keyState.down.clear();
    tap.controller().handleEffect(Effect::cancel, false);
    // Runs well past the quarter second, so a feedback timer that the cancel had left behind would
    // go off and be caught below.
    tap.clock.advanceSeconds(1);
    EXPECT_TRUE(tap.sounds.played.empty());
    EXPECT_FALSE(tap.output.devices[1].muted);
    EXPECT_EQ(tap.controller().pill().model().state.get(), PillState::idle());
}

TEST_F(ControllerTest, DoubleTapWhoseFirstPreparationFailsLateKeepsTheSecondDictation)
{
    // The first engine fails 2 s into its preparation; the user cancelled it long before.
    rig.engineScript = [](ScriptedEngine &e, int index) {
        // The index counts the engines made from zero, so the failure is tied to the first press
        // and the second engine works normally.
        if (index == 0) {
            e.prepareSeconds = 2.0;
            e.prepareError = std::make_exception_ptr(SpeechError(SpeechError::Kind::localeNotInstalled, "gone"));
        }
    };
    c.handleEffect(Effect::beginCapture, false);
    rig.clock.advanceSeconds(0.1);
    c.handleEffect(Effect::cancel, false);
    // No clock time passes between the cancel and this press, which leaves the first engine's
    // preparation still running beside the second dictation.
    c.handleEffect(Effect::beginCapture, false);
    c.handleEffect(Effect::none, true);  // the double tap: hands-free
    EXPECT_EQ(c.phase.get(), DictationController::Phase::recording(true));
    // The sound is there without waiting for the quarter second: going hands-free settles that
    // this is no accidental tap.
    EXPECT_TRUE(rig.sounds.names().contains(QStringLiteral("Pop")));
    // The failure was due 2 s after the first press and the clock now reaches 3.1 s, so the late
    // error has certainly arrived.
    rig.clock.advanceSeconds(3);  // the first preparation fails now
    EXPECT_EQ(c.phase.get(), DictationController::Phase::recording(true)) << "the running dictation survives";
    EXPECT_FALSE(c.lastFailureNotice.get().has_value()) << "no error is shown";
    c.handleEffect(Effect::commit, false);
    rig.clock.advanceSeconds(10);
    // One record, from the second dictation; the cancelled one must leave none.
    EXPECT_EQ(records().size(), 1u);
}

TEST_F(ControllerTest, NothingHeardAndAFailedTranscriptionAreToldApart)
{
    // A silent recording and a failed engine both produce no text, but they need different words.
    // The menu notice is left unset when nothing was heard, because there is no fault to explain.
    const struct {
        const char *name;
        Transcript transcript;
        QString pill;
        std::optional<QString> notice;
    } cases[] = {
        {"nothing heard", Transcript::empty(), QStringLiteral("Didn't catch anything"), std::nullopt},
        {"Parakeet failed", Transcript::failed(QStringLiteral("Parakeet transcription failed: out of memory")),
         QStringLiteral("Dictation failed — see menu"), QStringLiteral("Parakeet transcription failed: out of memory")},
        {"KB-Whisper failed", Transcript::failed(QStringLiteral("KB-Whisper transcription failed: decoder failed")),
         QStringLiteral("Dictation failed — see menu"), QStringLiteral("KB-Whisper transcription failed: decoder failed")},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        DictationRig r;
        r.nextTranscript = row.transcript;
        r.keyState.down.insert(ModifierKey::rightControl);
        r.controller().handleEffect(Effect::beginCapture, false);
        // Half a second is past the tap threshold, so this counts as a real dictation and its
        // outcome must be reported.
        r.clock.advanceSeconds(0.5);
        r.keyState.down.clear();
        r.controller().handleEffect(Effect::commit, false);
        // Stops while the message is still on the pill; the 2.2 s further down then let it run out
        // and fade.
        r.clock.advanceSeconds(0.5);
        EXPECT_EQ(r.controller().phase.get(), DictationController::Phase::idle());
        EXPECT_EQ(r.controller().pill().model().state.get(), PillState::failed(row.pill));
        // The engine's own sentence reaches the menu unchanged, while the pill has just a pointer
        // to it.
        EXPECT_EQ(r.controller().lastFailureNotice.get(), row.notice);
        EXPECT_TRUE(r.history->fetchAll().empty()) << "nothing to store";
        EXPECT_EQ(r.field->text, QString()) << "nothing pasted";
        r.clock.advanceSeconds(2.2);
        EXPECT_EQ(r.controller().pill().model().state.get(), PillState::idle());
    }
}

TEST_F(ControllerTest, PreparationFailureFailsTheDictation)
{
    // Applies to whichever engine is made, so a renewed attempt would fail in the same way.
    rig.engineScript = [](ScriptedEngine &e, int) {
        e.prepareError = std::make_exception_ptr(SpeechError(SpeechError::Kind::noInputDevice, "none"));
    };
    c.handleEffect(Effect::beginCapture, false);
    rig.clock.advanceSeconds(0.5);
    // The failure comes up while the recording is starting, with no commit or cancel from the
    // user; the controller has to go back to idle by itself.
    EXPECT_EQ(c.phase.get(), DictationController::Phase::idle());
    EXPECT_EQ(c.lastFailureNotice.get(), QStringLiteral("No microphone available."));
    EXPECT_TRUE(rig.logs.contains(QStringLiteral("dictation failed: No microphone available."))) << "the log says why";
    // The pill is more detailed than the menu here: it names the rig's device and says where to
    // choose another.
    EXPECT_EQ(c.pill().model().state.get(),
              PillState::refused(QStringLiteral(
                  "Microphone unavailable — check “Microphone” or choose another in Settings → General → Microphone")));
}

// A microphone that gives no sound: the pill names the device and where another is chosen, and
// stays long enough to read; the menu keeps the short notice.
TEST(DictationControllerMicrophone, AnInputThatCannotRecordIsNamedWithTheNextStep)
{
    // The two inputs differ in identifier and name, so the text on the pill shows which of them
    // the controller considered to be at fault.
    const AudioInputSource headset{QStringLiteral("usb-headset"), QStringLiteral("USB Headset"), 1};
    const AudioInputSource builtIn{QStringLiteral("builtin"), QStringLiteral("Built-in Audio"), 2};
    const struct {
        const char *name;
        std::function<void(DictationRig &)> setUp;
        QString pill;
    } cases[] = {
        {"the chosen microphone connected but silent",
         [&](DictationRig &r) {
             // Both devices are connected and the default is the other one. The pill must name the
             // headset, because it was chosen and is the one being tried.
             r.audioInput.devices = {builtIn, headset};
             r.audioInput.defaultDevice = builtIn;
             r.settings->preferredInputUID = headset.uid;
         },
         QStringLiteral("Microphone unavailable — check “USB Headset” or choose another in Settings → General → Microphone")},
        {"the chosen one gone and the system default silent",
         [&](DictationRig &r) {
             // The chosen headset is not in the list, so recording falls to the default input, and
             // that is the name the user has to see.
             r.audioInput.devices = {builtIn};
             r.audioInput.defaultDevice = builtIn;
             r.audioInput.formats.clear();
             r.settings->preferredInputUID = headset.uid;
         },
         QStringLiteral("Microphone unavailable — check “Built-in Audio” or choose another in Settings → General → Microphone")},
        {"no input at all",
         [](DictationRig &r) {
             // With no device left there is no name to put in the message, and the advice changes
             // from checking a microphone to connecting one.
             r.audioInput.devices.clear();
             r.audioInput.defaultDevice.reset();
             r.audioInput.formats.clear();
         },
         QStringLiteral("Microphone unavailable — connect one and check Settings → General → Microphone")},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        DictationRig r;
        row.setUp(r);
        DictationController &c = r.controller();
        int refused = 0;
        c.onCaptureRefused = [&] { ++refused; };
        r.keyState.down.insert(ModifierKey::rightControl);
        c.handleEffect(Effect::beginCapture, false);
        // The attempts fall at 0, 0.25, 0.5 and 0.75 s, so 0.8 s is just past the last of them and
        // the dictation has been given up.
        r.clock.advanceSeconds(0.8);  // four attempts to start, 0.25 s apart
        EXPECT_EQ(c.phase.get(), DictationController::Phase::idle());
        // Four attempts but one refusal: the retries stay hidden from whoever handles the key.
        EXPECT_EQ(refused, 1);
        EXPECT_EQ(c.lastFailureNotice.get(), QStringLiteral("No microphone available."));
        EXPECT_EQ(c.pill().model().state.get(), PillState::refused(row.pill));
        // The message appeared at about 0.75 s, so this looks at it some 0.15 s before its time is
        // up; the 0.5 s after that cover the rest and the fade.
        r.clock.advanceSeconds(DictationController::kRefusalShownSeconds - 0.2);
        EXPECT_EQ(c.pill().model().state.get(), PillState::refused(row.pill)) << "still there to be read";
        r.clock.advanceSeconds(0.5);
        EXPECT_EQ(c.pill().model().state.get(), PillState::idle());
    }
}

TEST_F(ControllerTest, AMissingSystemModelNamesThePackageToInstall)
{
    const QString install = QStringLiteral("install the package pocketsphinx-en-us (sudo apt install pocketsphinx-en-us)");
    // The hints are looked up by locale, which is why the active locale set on the next line has
    // to match the key.
    rig.recognizer.installHints = {{QStringLiteral("en-US"), install}};
    rig.settings->activeLocaleIdentifier = QStringLiteral("en-US");

    // The package was removed after the plan was made: the engine finds no model.
    rig.engineScript = [](ScriptedEngine &e, int) {
        // The failure comes from the engine itself after the plan had accepted the language, so
        // this runs into the text for a dictation that failed.
        e.prepareError = std::make_exception_ptr(SpeechError(SpeechError::Kind::localeNotInstalled, "no model"));
    };
    c.handleEffect(Effect::beginCapture, false);
    rig.clock.advanceSeconds(0.5);
    EXPECT_EQ(c.lastFailureNotice.get(),
              QStringLiteral("Speech model for the selected language is not installed — ") + install + u'.');

    // Without the model the plan cannot start a dictation at all.
    rig.recognizer.installed.clear();
    // Reading the installed models again is asynchronous. It is started here, and emptying the
    // queue on the next line lets it finish and the plan follow.
    spawn([m = rig.models.get()]() -> Task<void> { co_await m->refresh(); });
    rig.clock.runUntilIdle();
    ASSERT_FALSE(rig.plan->plan.get().backend);
    // This time the press is turned away by the plan before an engine is involved, hence the other
    // wording, but the same install instruction ends both sentences.
    c.handleEffect(Effect::beginCapture, false);
    EXPECT_EQ(c.lastFailureNotice.get(),
              QStringLiteral("Pocketsphinx's English model is not installed yet — ") + install + u'.');
}

TEST_F(ControllerTest, CopyButtonPutsPlainTextOnTheClipboard)
{
    // Leads into the copy fallback, the state in which the pill has a copy button.
    rig.switchAppDuringFinish = true;
    rig.runPushToTalk();
    ASSERT_TRUE(c.pendingCopyText());
    c.pill().model().onCopy();
    EXPECT_EQ(c.pill().model().state.get(), PillState::copied());
    const auto items = rig.pasteboard.items();
    ASSERT_EQ(items.size(), 1u);
    // The click has to leave an ordinary item, since a marker for transient contents would tell
    // clipboard managers to ignore it.
    EXPECT_EQ(items[0], plainTextItem(QStringLiteral("hello there"))) << "plain text only, no transient markers";
    // 1.1 s of "copied" and 0.15 s of fade make 1.25 s, so the pill is idle after 1.3 s.
    rig.clock.advanceSeconds(1.3);  // 1.1 s, then the fade
    EXPECT_EQ(c.pill().model().state.get(), PillState::idle());
}


// Stops the clock inside the wait between the paste and the return of the user's clipboard, to
// show that the dictation is already complete by then.
TEST_F(ControllerTest, TheRecordIsKeptAndThePillEndsOnceThePasteIsOut)
{
    rig.keyState.down.insert(ModifierKey::rightControl);
    c.handleEffect(Effect::beginCapture, false);
    rig.clock.advanceSeconds(1.0);
    rig.keyState.down.clear();
    c.handleEffect(Effect::commit, false);
    // Moves in steps of 1 ms, for at most a second, to stop right after the paste. One large step
    // could run through the whole wait for the restore and leave nothing to observe.
    for (int step = 0; step < 1000 && !c.inserter().hasPendingRestore(); ++step)
        rig.clock.advanceSeconds(0.001);
    ASSERT_TRUE(c.inserter().hasPendingRestore()) << "the paste went out";
    EXPECT_EQ(c.phase.get(), DictationController::Phase::idle()) << "read: the next press may start a dictation";
    // A quit or a kill while the clipboard waits to be put back keeps the dictation.
    ASSERT_EQ(records().size(), 1u);
    // The record already states success, although the clipboard has not been put back; storing
    // does not wait for the restore.
    EXPECT_TRUE(records().front()->insertionSucceeded());
    // Longer than the 0.15 s fade and shorter than the restore delay, which the next line makes
    // certain.
    rig.clock.advanceSeconds(0.2);  // the pill's fade, still within the wait
    ASSERT_TRUE(c.inserter().hasPendingRestore());
    EXPECT_EQ(c.pill().model().state.get(), PillState::idle()) << "no \"Transcribing…\" once the text is there";

    // Lets the restore happen, after which the phase and the number of records must be what they
    // were before.
    rig.clock.advanceSeconds(TextInserter::kRestoreDelaySeconds);
    EXPECT_EQ(c.phase.get(), DictationController::Phase::idle());
    EXPECT_EQ(records().size(), 1u) << "stored once";
}

// A push-to-talk dictation up to the moment its paste chord goes out; false when it never does.
static bool dictateUntilThePasteIsOut(DictationRig &r)
{
    // Leaves the clock at key-up, so the caller can go on from the exact moment of the paste
    // instead of from the end of the dictation.
    r.holdAndRelease();
    // Millisecond steps up to one second; the loop ends early at the first posted chord.
    for (int step = 0; step < 1000 && r.keys.posted.empty(); ++step)
        r.clock.advanceSeconds(0.001);
    // Also false if more than one chord had gone out, so a doubled paste does not pass as a
    // success.
    return r.keys.posted.size() == 1;
}

// Two sentences in a row: a press soon after the first text is in the field starts the second
// dictation while the clipboard's restore runs out beside it.
TEST(DictationControllerBackToBack, APressSoonAfterTheTextStartsTheNextDictation)
{
    // Several distances from the first paste, since the second press may meet the pending restore
    // at different points.
    for (const double delay : {0.1, 0.3, 0.6}) {
        SCOPED_TRACE(delay);
        DictationRig r;
        // Switched on so that the first paste would normally be watched for corrections; otherwise
        // the check of the watcher during the recording would prove nothing.
        r.settings->autoLearnEnabled = true;
        r.pasteboard.foreignText(QStringLiteral("what the user copied"));
        DictationController &c = r.controller();
        ASSERT_TRUE(dictateUntilThePasteIsOut(r)) << "the first paste went out";
        ASSERT_EQ(r.field->text, QStringLiteral("hello there"));

        r.clock.advanceSeconds(delay);
        // Set after the first paste and before the press, because the next engine takes its
        // transcript from the rig.
        r.nextTranscript.text = QStringLiteral("go somewhere");
        r.keyState.down.insert(ModifierKey::rightControl);
        c.handleEffect(Effect::beginCapture, false);
        // Checked without advancing the clock: the press is accepted at once and not held back
        // until the clipboard is restored.
        EXPECT_EQ(c.phase.get(), DictationController::Phase::recording(false)) << "the press opened a recording";
        r.clock.advanceSeconds(1.0);
        EXPECT_FALSE(r.watcher->isWatching()) << "the first text's watch does not run over the recording";
        EXPECT_EQ(c.pill().model().state.get(), PillState::recording());
        r.keyState.down.clear();
        c.handleEffect(Effect::commit, false);
        r.clock.advanceSeconds(10);
        // Neither transcript contains the space between the two texts; it is added because the
        // field already holds text in front of the insertion.
        EXPECT_EQ(r.field->text, QStringLiteral("hello there go somewhere"));
        const auto rows = r.history->fetchAll();
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_TRUE(rows[0]->insertionSucceeded() && rows[1]->insertionSucceeded());
        // The second paste starts with the first one's restore possibly still pending. It must
        // hand back what the user had copied and not the first dictated text.
        EXPECT_EQ(r.pasteboard.text(), QStringLiteral("what the user copied")) << "the user's clipboard came back";
        EXPECT_EQ(c.phase.get(), DictationController::Phase::idle());
    }
}

// While a paste is out and not yet read there is no telling where the next text would go: the
// press is told so at once instead of vanishing.
TEST_F(ControllerTest, APressWhileAPasteIsStillUnreadIsToldSo)
{
    // The chord goes out but the text is not taken, which keeps the controller waiting for a
    // reader.
    rig.pastingKeys.ignoresPaste = true;
    ASSERT_TRUE(dictateUntilThePasteIsOut(rig));
    // Still inside the wait for the reader, unlike the back-to-back test, where the text had been
    // read and a press was accepted.
    rig.clock.advanceSeconds(0.3);
    int refused = 0;
    c.onCaptureRefused = [&] { ++refused; };
    c.handleEffect(Effect::beginCapture, false);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(c.pill().model().state.get(), PillState::refused(DictationController::stillPastingNotice()));
    // The wait for the reader ends within this second; the fallback then takes the refusal's place
    // on the pill.
    rig.clock.advanceSeconds(1.0);
    EXPECT_EQ(c.pill().model().state.get(), PillState::copyFallback()) << "then the text is on the clipboard";
}

// A speech model that loads and then fails to transcribe is never silent: the log says why, the
// pill and the menu say it failed, and where the plan has another engine it hears the same audio.
TEST(DictationControllerEngineFailure, AFailedTranscriptionIsToldAndTheNextEngineHearsTheAudio)
{
    // A row says which engine comes first, how it fails and whether its successor fails too. A
    // null pasted text means the dictation as a whole is lost.
    struct Case {
        const char *name;
        bool parakeet;    // Parakeet on disk: the plan's engine, with the system engine next
        bool throws;      // the failure thrown rather than returned
        bool nextFails;
        const char *pasted;  // nothing: the dictation fails
        const char *engine;
        QStringList logged;
    };
    const QString failedOnParakeet = QStringLiteral("transcription failed (parakeet): ");
    // In the first two rows the record must name pocketsphinx, the engine that really delivered
    // the text, and not the one that was planned. The lists hold log lines that must be present;
    // further lines are allowed.
    const Case cases[] = {
        {"Parakeet runs out of memory: the system engine hears it", true, true, false, "hello there", "pocketsphinx",
         {QStringLiteral("transcription failed (parakeet): Dictation failed: std::bad_alloc"),
          QStringLiteral("transcribing the dictation again on pocketsphinx")}},
        {"Parakeet reports a failure: the system engine hears it", true, false, false, "hello there", "pocketsphinx",
         {QStringLiteral("transcription failed (parakeet): the model broke")}},
        {"both fail", true, true, true, nullptr, nullptr,
         {QStringLiteral("transcription failed (parakeet): Dictation failed: std::bad_alloc"),
          QStringLiteral("transcription failed (pocketsphinx): Dictation failed: std::bad_alloc")}},
        {"the system engine alone fails: nothing to fall back on", false, true, false, nullptr, nullptr,
         {QStringLiteral("transcription failed (pocketsphinx): Dictation failed: std::bad_alloc")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DictationRig r;
        r.parakeetStatus.isDownloaded = c.parakeet;
        // The status is changed behind the plan's back, so the plan has to be worked out again and
        // settle before the engine is chosen.
        r.plan->recompute();
        r.clock.runUntilIdle();
        ASSERT_EQ(r.plan->plan.get().backend, c.parakeet ? TranscriptionBackend::parakeet : TranscriptionBackend::systemEngine);
        r.audioInput.formats[QString()] = AudioFormat::modelFormat();  // no resampling in between
        r.engineScript = [&c](ScriptedEngine &e, int index) {
            // The first engine fails in all rows. Later ones return here untouched, and so give
            // the rig's normal transcript, unless the row wants them to fail as well.
            if (index > 0 && !c.nextFails)
                return;
            // An engine can fail in two ways, by throwing or by returning a transcript marked as
            // failed; both have to lead to the same second attempt.
            if (c.throws)
                e.finishError = std::make_exception_ptr(std::bad_alloc());
            else
                e.transcript = Transcript::failed(QStringLiteral("the model broke"));
        };
        DictationController &ctl = r.controller();
        r.keyState.down.insert(ModifierKey::rightControl);
        ctl.handleEffect(Effect::beginCapture, false);
        // Gives the recording time to start before sound is delivered to it.
        r.clock.advanceSeconds(0.5);
        // Five buffers of 1600 samples make 8000 samples of constant level. There has to be
        // recorded sound, because the second engine is given the same audio after the first has
        // failed.
        for (int i = 0; i < 5; ++i)
            r.audioInput.deliver(AudioBuffer::mono(std::vector<float>(1600, 0.1f)));
        r.clock.advanceSeconds(0.5);
        r.keyState.down.clear();
        ctl.handleEffect(Effect::commit, false);
        r.clock.advanceSeconds(1.0);
        // A thrown error must not leave the phase behind at cleaning, for then each later press
        // would be refused.
        EXPECT_EQ(ctl.phase.get(), DictationController::Phase::idle()) << "never stuck transcribing";
        for (const QString &line : c.logged)
            EXPECT_TRUE(r.logs.contains(line)) << line.toStdString() << "\n" << r.logs.messages().join(u'\n').toStdString();
        const auto rows = r.history->fetchAll();
        if (c.pasted) {
            EXPECT_EQ(r.field->text, QString::fromUtf8(c.pasted));
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows.front()->engine(), QString::fromUtf8(c.engine));
            // One engine for the first attempt and one for the repeat; a third would mean that the
            // audio was run through again without need.
            EXPECT_EQ(r.enginesMade, 2);
        } else {
            EXPECT_EQ(r.field->text, QString());
            // Audio that no engine could turn into text leaves no record, so the history has no
            // empty rows.
            EXPECT_TRUE(rows.empty());
            EXPECT_EQ(ctl.pill().model().state.get(), PillState::failed(QStringLiteral("Dictation failed — see menu")));
            EXPECT_TRUE(ctl.lastFailureNotice.get().has_value());
        }
    }
}

// Whichever engine heard the dictation, nothing unprintable is pasted; an engine that gave
// nothing else has failed, and the next engine of the plan hears the same audio.
TEST(DictationControllerPasteFilter, OnlyPrintableTextOfAnyEngineIsPasted)
{
    // A text that is long and not empty yet has nothing printable in it, so a check for emptiness
    // before filtering would let it through.
    const QString endOfTransmission(224, QChar(0x0004));
    const struct {
        const char *name;
        bool parakeet;
        QString heard;       // by the plan's first engine
        const char *pasted;  // nothing: the dictation fails
    } cases[] = {
        {"control characters and tokens among words", false, QStringLiteral("hello\u0004 there<|endoftext|>"),
         "hello there"},
        {"a carriage return ending the text", false, QStringLiteral("ls -l\r"), "ls -l"},
        {"only control characters, nothing to fall back on", false, endOfTransmission, nullptr},
        {"only control characters from Parakeet: the system engine hears it", true, endOfTransmission, "hello there"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        DictationRig r;
        r.parakeetStatus.isDownloaded = row.parakeet;
        r.plan->recompute();
        r.clock.runUntilIdle();
        r.audioInput.formats[QString()] = AudioFormat::modelFormat();
        r.engineScript = [&row](ScriptedEngine &e, int index) {
            // Replaces the text of the first engine alone; an engine asked afterwards keeps the
            // rig's "hello there", which is what the last row expects to see pasted.
            if (index == 0)
                e.transcript.text = row.heard;
        };
        DictationController &ctl = r.controller();
        r.keyState.down.insert(ModifierKey::rightControl);
        ctl.handleEffect(Effect::beginCapture, false);
        r.clock.advanceSeconds(0.5);
        // As in the test before, there must be recorded sound for a second engine to hear.
        for (int i = 0; i < 5; ++i)
            r.audioInput.deliver(AudioBuffer::mono(std::vector<float>(1600, 0.1f)));
        r.clock.advanceSeconds(0.5);
        r.keyState.down.clear();
        ctl.handleEffect(Effect::commit, false);
        r.clock.advanceSeconds(1.0);
        // Filtering everything away ends the dictation properly and does not leave it waiting for
        // text.
        EXPECT_EQ(ctl.phase.get(), DictationController::Phase::idle());
        if (row.pasted) {
            EXPECT_EQ(r.field->text, QString::fromUtf8(row.pasted));
        } else {
            EXPECT_EQ(r.field->text, QString());
            EXPECT_TRUE(r.history->fetchAll().empty());
            EXPECT_EQ(ctl.pill().model().state.get(), PillState::failed(QStringLiteral("Dictation failed — see menu")));
            // The notice says the output was unreadable, which sets it apart from a recording in
            // which nothing was heard.
            EXPECT_EQ(ctl.lastFailureNotice.get(), TranscriptFilter::unreadableNotice());
        }
    }
}

// Ends the audio stream in the middle of a hands-free recording and follows the dictation to its
// end, without a key or a commit from the test.
TEST_F(ControllerTest, AMicrophoneThatGoesAwayEndsTheRecordingAndKeepsWhatWasHeard)
{
    int stopRequests = 0;
    c.onStopRequested = [&] { ++stopRequests; };
    c.handleEffect(Effect::beginCapture, false);
    c.handleEffect(Effect::none, true);  // hands-free: nothing but the capture would end it
    rig.clock.advanceSeconds(2.0);
    ASSERT_EQ(c.pill().model().state.get(), PillState::recording());

    // The assertion makes sure there was a stream to end; otherwise the rest would watch a
    // recording that nobody had interrupted.
    ASSERT_TRUE(rig.audioInput.endStream());
    // Handles the queued end of the stream without advancing the clock by hand, so the stop is
    // seen before the later processing is checked.
    rig.clock.runUntilIdle();
    // Says merely that recording is over, since the pipeline may already be at any later stage.
    EXPECT_NE(c.phase.get().kind, PK::recording);
    // The controller ended the recording on its own, so it has to tell the key handling once, or
    // that would still believe it is hands-free.
    EXPECT_EQ(stopRequests, 1) << "the key monitor leaves hands-free too";
    rig.clock.advanceSeconds(10);
    EXPECT_EQ(c.phase.get(), DictationController::Phase::idle());
    EXPECT_EQ(rig.field->text, QStringLiteral("hello there")) << "what was heard until then is pasted";
    EXPECT_EQ(c.pill().model().state.get(), PillState::idle());
    // The notice stays although the paste worked: the user should know that words spoken after the
    // break are missing.
    EXPECT_EQ(c.lastFailureNotice.get(), QStringLiteral("The recording ended early: the microphone went away."));
    // The mute has to be lifted on this road too, not just when the user ends the dictation.
    EXPECT_FALSE(rig.output.devices[1].muted);
}

// The undo must tell three kinds of pairs apart: one whose word the user had added, one known in
// full beforehand, and one that is entirely new.
TEST_F(ControllerTest, TheLearnedPillsUndoTakesBackOnlyWhatItTaught)
{
    const auto q = [](const char *s) { return QString::fromUtf8(s); };
    DictionaryStore &dictionary = *rig.dictionary;
    ASSERT_TRUE(dictionary.add(q("Kubernetes"), DictionaryEntry::Source::manual));  // the user's own word
    ASSERT_TRUE(dictionary.learn(q("sea sharp"), q("C#"), DictionaryEntry::Source::corrected));  // known before
    // Two of the three pairs teach something, as sea sharp was already known. The pill therefore
    // names the first and adds "+1", not "+2".
    c.handleLearnedPairs({{q("cube and eddies"), q("Kubernetes")}, {q("sea sharp"), q("C#")}, {q("jason"), q("JSON")}});
    EXPECT_EQ(c.pill().model().state.get(), PillState::learned(q("Kubernetes +1")));

    c.pill().model().onUndoLearn();
    // Covers the pill's 0.15 s fade after the undo.
    rig.clock.advanceSeconds(0.2);
    EXPECT_EQ(c.pill().model().state.get(), PillState::idle());
    // The pair that existed before stays; both pairs taught by this call are gone.
    EXPECT_EQ(dictionary.replacementPairs(), (std::vector<LearnedPair>{{q("sea sharp"), q("C#")}}));
    EXPECT_TRUE(dictionary.entryTexts().contains(q("Kubernetes"))) << "the undo deleted a word the user added";
    EXPECT_FALSE(dictionary.entryTexts().contains(q("JSON")));
    // The undo also remembers what it took back: learning the same correction again returns false
    // and so cannot return by itself.
    EXPECT_FALSE(dictionary.learn(q("jason"), q("JSON"), DictionaryEntry::Source::corrected)) << "undone for good";
    EXPECT_FALSE(dictionary.learn(q("cube and eddies"), q("Kubernetes"), DictionaryEntry::Source::corrected));

    c.pill().model().onUndoLearn();  // a second tap has nothing left to undo
    // The second call must not go further back and remove the older pair or the user's word.
    EXPECT_EQ(dictionary.replacementPairs().size(), 1u);
    // What remains is Kubernetes, added by hand, and C#, learned before the pill appeared.
    EXPECT_EQ(dictionary.entryTexts().size(), 2);
}

TEST_F(ControllerTest, ASuggestionAcceptedRewritesTheFieldAndOneDismissedIsNeverOfferedAgain)
{
    const QString spoken = QStringLiteral("we train it with pie torch today");
    const struct {
        const char *name;
        bool accept;
        QString fieldAfter;
        // Unset in the dismissed row, where the state straight after the tap is not checked; the
        // pill being idle is checked a little later for both rows.
        std::optional<PillState> pillAfter;
        bool learned;
    } cases[] = {
        {"accepted", true, QStringLiteral("we train it with PyTorch today"),
         PillState::suggestionAccepted(QStringLiteral("PyTorch"), true), true},
        {"dismissed", false, spoken, std::nullopt, false},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        DictationRig r;
        DictationController &controller = r.controller();
        r.settings->termMiningEnabled = true;
        // With learning from corrections off, a pair that appears in the dictionary can only come
        // from accepting the suggestion.
        r.settings->autoLearnEnabled = false;
        // Puts a finished proposal straight into the store, so the test does not have to dictate
        // until one is mined.
        ASSERT_TRUE(r.proposals->record(QStringLiteral("pie torch"), QStringLiteral("PyTorch"), PhoneticLanguage::english,
                                        ToneCategory::other, 3, QStringLiteral("PTRX")));
        r.nextTranscript.text = spoken;
        // Works on this row's rig and hides the fixture's function of the same name, which would
        // drive the wrong controller. It is called twice, so both dictations are alike.
        const auto dictate = [&] {
            r.keyState.down.insert(ModifierKey::rightControl);
            controller.handleEffect(Effect::beginCapture, false);
            r.clock.advanceSeconds(1.0);
            r.keyState.down.clear();
            controller.handleEffect(Effect::commit, false);
            r.clock.advanceSeconds(1.0);  // pasted, the clipboard back; the suggestion shows for 8 s
        };
        dictate();
        ASSERT_EQ(controller.pill().model().state.get(), PillState::suggestion(QStringLiteral("pie torch"), QStringLiteral("PyTorch")));

        if (row.accept)
            controller.pill().model().onAcceptSuggestion();
        else
            controller.pill().model().onDismissSuggestion();
        // The field changes at once, without clock time, and just the two words are exchanged:
        // "pie torch" becomes "PyTorch" while the sentence around them stays.
        EXPECT_EQ(r.field->text, row.fieldAfter);
        if (row.pillAfter) {
            EXPECT_EQ(controller.pill().model().state.get(), *row.pillAfter);
        }
        // About 1 s has passed since key-up, so this reaches roughly 4 s of the suggestion's 8 s.
        // The pill is idle because of the decision and not because the offer ran out.
        r.clock.advanceSeconds(3.0);
        EXPECT_EQ(controller.pill().model().state.get(), PillState::idle());
        // Accepting stores a lasting replacement, dismissing stores none; the proposal itself is
        // removed in both rows.
        EXPECT_EQ(r.dictionary->replacementPairs().size(), row.learned ? 1u : 0u);
        EXPECT_TRUE(r.proposals->proposals().empty()) << "decided either way";

        // The same words again: no suggestion is offered a second time.
        r.field->text = QString();
        dictate();
        EXPECT_EQ(controller.pill().model().state.get(), PillState::idle());
        // Checks the controller besides the pill, since a suggestion could be pending without
        // being shown.
        EXPECT_FALSE(controller.hasPendingSuggestion());
    }
}

// Two rigs are used because the two back ends have different messages: one passes on why the
// system model is unavailable, the other says that the local model has to be downloaded.
TEST_F(ControllerTest, WithoutABackEndTheNoticeSaysWhatIsMissingAndGoesOnceTheModelIsThere)
{
    rig.systemModel.availabilityValue = LanguageModelAvailability::unavailable(LanguageModelAvailability::Reason::deviceNotEligible);
    rig.settings->cleanupLevel = CleanupLevel::low;
    rig.settings->cleanupBackend = CleanupBackend::systemModel;
    rig.runPushToTalk();
    EXPECT_EQ(c.cleanupUnavailableNotice.get(), CleanupEngine::unavailabilityMessage(rig.systemModel.availability()));

    DictationRig local;
    // Carries the same unavailability over, so the system model cannot step in for the missing
    // local one and hide the notice.
    local.systemModel.availabilityValue = rig.systemModel.availabilityValue;
    local.settings->cleanupLevel = CleanupLevel::low;
    local.settings->cleanupBackend = CleanupBackend::localModel;  // chosen, not downloaded
    local.runPushToTalk();
    EXPECT_EQ(local.controller().cleanupUnavailableNotice.get(), CleanupEngine::localModelMissingMessage());
    // A missing back end costs the clean-up but not the dictation.
    EXPECT_EQ(local.field->text, QStringLiteral("hello there")) << "pasted as spoken";

    // The controller already exists and shows its notice, so this is the arrival of the model
    // during use and not a new start.
    local.useLocalModel(QStringLiteral("Hello there."));  // downloaded meanwhile, in the first run or in Settings
    EXPECT_FALSE(local.controller().cleanupUnavailableNotice.get()) << "the tray waits for the next dictation to say so";
    // Emptied so that the second text is not joined to the first.
    local.field->text = QString();
    // The second dictation checks the model again and must not bring the notice back.
    local.runPushToTalk();
    EXPECT_FALSE(local.controller().cleanupUnavailableNotice.get()) << "the model it asked for has come";
}

TEST_F(ControllerTest, TheLocalModelsPromptNamesTheDictionaryTermsTheTranscriptSoundsLike)
{
    // The term is spoken as two ordinary words, so it can be matched by sound but not by comparing
    // the spelling with TypeScript.
    const QString spoken = QStringLiteral("written in type script, mostly");
    const QString hint = QStringLiteral(
        "Personal dictionary: the speaker uses the term TypeScript, which the recognizer mis-hears as similar-sounding "
        "words. Write any word or phrase in the transcript that sounds like it as: TypeScript.");
    // The rows have the same transcript and the same model reply. Just the dictionary differs, so
    // a difference in the prompt is due to the terms chosen from it.
    const struct {
        const char *name;
        QStringList dictionary;
        bool hinted;
    } cases[] = {
        {"a term that sounds like the transcript", {QStringLiteral("Kubernetes"), QStringLiteral("TypeScript")}, true},
        {"only terms that sound like nothing in it", {QStringLiteral("Kubernetes")}, false},
        {"an empty dictionary", {}, false},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        DictationRig r;
        for (const QString &word : row.dictionary)
            ASSERT_TRUE(r.dictionary->add(word, DictionaryEntry::Source::manual));
        r.settings->cleanupLevel = CleanupLevel::low;
        r.useLocalModel(QStringLiteral("Written in TypeScript, mostly."));
        // Kept before the dictation so that the calls made to this model can be read from it
        // afterwards.
        const auto model = r.localModel.nextModel;
        r.nextTranscript.text = spoken;
        r.runPushToTalk();

        QStringList prompts;
        for (const auto &call : model->calls())
            if (call.prompt.contains(QStringLiteral("<<<TRANSCRIPT")))
                prompts << call.prompt;
        ASSERT_EQ(prompts.size(), 1) << "one clean-up generation";
        // Checks the place as well as the words: the hint ends with a blank line directly before
        // the transcript, so the instructions ahead of it do not change with the dictionary.
        EXPECT_EQ(prompts[0].contains(hint + QStringLiteral("\n\n<<<TRANSCRIPT\n") + spoken), row.hinted)
            << prompts[0].toStdString();
        // Without a matching term the section is left out altogether, heading included. In the
        // first row Kubernetes is absent because the whole hint is compared and names one term.
        EXPECT_EQ(prompts[0].contains(QStringLiteral("Personal dictionary")), row.hinted) << "no other term is named";
        EXPECT_EQ(r.field->text, QStringLiteral("Written in TypeScript, mostly."));
    }
}

// While the user speaks, the words the engine has settled fill the local model's prompt ahead,
// and the clean-up at key-up prefills only the rest; their pauses put the pause marks in it.
TEST_F(ControllerTest, TheSettledWordsFillTheLocalModelsPromptWhileTheUserSpeaks)
{
    // Both runs use the same words and differ in the recorded pause, so the mark in the prompt can
    // be traced to that pause.
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "a pause after the first word" : "no pause");
        DictationRig r;
        r.settings->cleanupLevel = CleanupLevel::low;
        r.useLocalModel(QStringLiteral("Hello there, friend."));
        const auto model = r.localModel.nextModel;
        r.nextTranscript.text = QStringLiteral("hello there friend");
        // The start times are the same in both runs. What differs is gapAfter, 0.6 s from 0.3 to
        // 0.9 or zero, so the pause mark depends on that field.
        const std::vector<TimedWord> words{{QStringLiteral("hello"), 0.0, 0.3, paused ? 0.6 : 0.0},
                                           {QStringLiteral("there"), 0.9, 1.2, 0.0},
                                           {QStringLiteral("friend"), 1.3, 1.6, 0.0}};
        r.nextTranscript.words = words;
        r.engineScript = [&](ScriptedEngine &e, int) {
            // Two of the three words are settled while the key is held; "friend" becomes known at
            // key-up and is the part left for the clean-up to prefill.
            e.settledText = QStringLiteral("hello there");
            e.settledWords = {words[0], words[1]};
        };
        r.controller();
        auto loading = r.localCleanup->load();
        // The load is awaited by spinning instead of by the simulated clock. The model has to be
        // ready before the press, or there would be nothing to fill ahead.
        ASSERT_TRUE(spinUntil([&] { return loading.isDone(); }));
        // Holds the key until the filling has stopped. Without this wait, key-up could come in the
        // middle and the number of tokens compared below would vary from run to run.
        r.whileHeld = [&] { EXPECT_TRUE(spinUntil([&] { return !r.localCleanup->isFillingAhead(); })); };
        r.runPushToTalk();

        // Needed for the later comparison to mean something: if nothing had been filled ahead, an
        // offset of zero would equal a count of zero and pass.
        EXPECT_GT(model->prefilledTokens.load(), 0);
        std::vector<ScriptedGenerationCall> cleanups;
        for (const auto &call : model->calls())
            if (call.prompt.contains(QStringLiteral("<<<TRANSCRIPT")))
                cleanups.push_back(call);
        ASSERT_EQ(cleanups.size(), 1u);
        EXPECT_EQ(cleanups[0].prompt.contains(QStringLiteral("hello ⏸ there")), paused);
        // Generation starts exactly where the filling ended, which requires the final prompt to
        // begin with the same text; a pause mark that was missing from one of them would break the
        // match.
        EXPECT_EQ(cleanups[0].startOffset, model->prefilledTokens.load()) << "all that was filled ahead is reused";
        EXPECT_EQ(r.field->text, QStringLiteral("Hello there, friend."));
    }
}

TEST_F(ControllerTest, TermMiningOnAtLaunchSeedsThePhoneticIndexOnceFromTheHistory)
{
    DictationRig r;
    // Set before the controller is made, because the seeding happens as it starts.
    r.settings->termMiningEnabled = true;
    r.settings->dictationLanguages = std::vector<DictationLanguage>{};
    r.dominantLanguage = [](const QString &text) {
        if (text.startsWith(u"hej"))
            return QStringLiteral("sv");
        return text.startsWith(u"deploy") ? QStringLiteral("en") : QStringLiteral("fr");
    };
    ModelContext &store = r.container->mainContext();
    // The three records share the word kubernetes, so the checks use the first words, which belong
    // to one language each.
    for (const char *text : {"deploy it on kubernetes", "hej kubernetes", "bonjour kubernetes"})
        store.insert(DictationRecord::make(Date{}, QStringLiteral("Notes"), r.frontApp.appId, QString::fromUtf8(text),
                                           std::nullopt, false, true));
    ASSERT_TRUE(store.save());
    // The flag must be unset first; otherwise the seeding would be skipped and the launch would
    // show nothing.
    ASSERT_FALSE(r.defaults.boolValue(PhoneticIndexStore::kSeededKey));

    r.controller();  // the launch
    const auto heard = [&](PhoneticLanguage language) {
        // Collects the example forms of one language's rows, sorted so that the list does not
        // depend on the order in which the index returns them.
        QStringList forms;
        for (const auto &row : r.index->candidates(1, language))
            forms << row->exampleForm();
        forms.sort();
        return forms;
    };
    EXPECT_TRUE(r.defaults.boolValue(PhoneticIndexStore::kSeededKey));
    const QStringList english = heard(PhoneticLanguage::english);
    EXPECT_TRUE(english.contains(QStringLiteral("deploy"))) << english.join(u',').toStdString();
    // The Swedish word must not end up among the English rows: each record is indexed under the
    // language found for its own text.
    EXPECT_FALSE(english.contains(QStringLiteral("hej")));
    EXPECT_TRUE(heard(PhoneticLanguage::swedish).contains(QStringLiteral("hej")));
    // French has no index of its own here, so the test looks in both others to see that the record
    // was not filed under a wrong language.
    for (const auto language : {PhoneticLanguage::english, PhoneticLanguage::swedish})
        EXPECT_FALSE(heard(language).join(u' ').contains(QStringLiteral("bonjour")))
            << "French with no dictation language to fall back on is skipped";

    // Switched off and on again: the flag keeps it from running twice.
    const int rowsAfterSeeding = int(english.size());
    r.settings->termMiningEnabled = false;
    // Added while mining is off and recognised as English. Seeding a second time would bring in
    // new words such as grafana, and the count would rise.
    store.insert(DictationRecord::make(Date{}, QStringLiteral("Notes"), r.frontApp.appId,
                                       QStringLiteral("deploy grafana dashboards"), std::nullopt, false, true));
    ASSERT_TRUE(store.save());
    r.settings->termMiningEnabled = true;
    r.clock.runUntilIdle();
    // The number of English rows is compared after the queue is empty, so a late second seeding
    // would not be missed.
    EXPECT_EQ(heard(PhoneticLanguage::english).size(), rowsAfterSeeding);
}

// Follows the number of model sessions through launch, settings changes, application switches and
// a recording, to tell when the clean-up is prepared again.
TEST(DictationControllerWarmth, TheCleanUpIsKeptWarmForTheAppInFrontOnlyWhileIdle)
{
    DictationRig rig;
    rig.settings->cleanupBackend = CleanupBackend::systemModel;
    rig.settings->cleanupLevel = CleanupLevel::low;
    DictationController &controller = rig.controller();
    // Each warm-up opens a session on the scripted system model, so the number of sessions serves
    // as the count.
    const auto warmUps = [&] { return rig.systemModel.sessions.size(); };
    const auto lastInstructions = [&] { return rig.systemModel.sessions.back()->instructions; };
    // A rule found in the instructions at level medium and not at low, which makes the level
    // visible in a session.
    const QString grammarRule = QStringLiteral("Fix obvious grammar slips");
    ASSERT_EQ(warmUps(), 1u) << "warmed at launch";
    EXPECT_FALSE(lastInstructions().contains(grammarRule));

    const auto level = [&](CleanupLevel l) {
        // Replaces the per-app levels and lets the controller react; the override is keyed by the
        // front application, so it concerns the one being warmed for.
        rig.settings->cleanupLevelOverrides = CleanupLevelOverrides{{rig.frontApp.appId, l}};
        rig.clock.runUntilIdle();
    };
    level(CleanupLevel::medium);
    ASSERT_EQ(warmUps(), 2u) << "a per-app level changed while idle";
    EXPECT_TRUE(lastInstructions().contains(grammarRule));

    rig.settings->toneOverrides = ToneOverrides{{rig.frontApp.appId, ToneCategory::email}};
    rig.clock.runUntilIdle();
    // The new tone is not lost: it shows in the instructions of the next warm-up, which is checked
    // after the switch back to this application.
    EXPECT_EQ(warmUps(), 2u) << "a tone change alone does not re-warm";

    rig.workspace.activate(RunningApp{99, QStringLiteral("se.quentor.sorvin"), QStringLiteral("Sorvin")});
    rig.clock.runUntilIdle();
    // Opening the settings window would otherwise prepare the model for an application that is not
    // the target of the dictation.
    EXPECT_EQ(warmUps(), 2u) << "Sorvin's own window coming to the front does not re-warm";
    rig.workspace.activate(rig.otherApp);
    rig.clock.runUntilIdle();
    EXPECT_EQ(warmUps(), 3u) << "another app in front is warmed for";
    rig.workspace.activate(rig.frontApp);
    rig.clock.runUntilIdle();
    ASSERT_EQ(warmUps(), 4u);
    // The session made on the return carries the email tone set earlier, so the rules are read at
    // each warm-up and not remembered from launch.
    EXPECT_TRUE(lastInstructions().contains(PromptBuilder::toneLine(ToneCategory::email)));

    rig.keyState.down.insert(ModifierKey::rightControl);
    controller.handleEffect(Effect::beginCapture, false);
    rig.clock.advanceSeconds(0.5);
    // Counted after the recording has begun, so a session opened by the start itself does not
    // disturb the comparison.
    const auto whileRecording = warmUps();
    // The two triggers that did re-warm while idle, a level change and another application in
    // front, are both repeated during the recording.
    level(CleanupLevel::low);
    rig.workspace.activate(rig.otherApp);
    rig.clock.runUntilIdle();
    EXPECT_EQ(warmUps(), whileRecording) << "nothing re-warms during a dictation";
    // Ends the recording before the rig goes out of scope.
    controller.handleEffect(Effect::cancel, false);
}

#ifdef SORVIN_CHECK_MAIN_THREAD
// Debug and sanitized builds only, where the check is compiled in: a command or a pill button
// from another thread ends the program naming the call, before it touches anything.
TEST(DictationControllerThreads, ACallFromAnotherThreadEndsTheProgram)
{
    // In this style GoogleTest runs the test program anew for each death check instead of
    // continuing in a plain fork, which suits a test that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DictationRig r;
    DictationController &c = r.controller();
    // Runs the call on a thread of its own and waits for it, so the statement inside the death
    // check does not end before the call has been made.
    const auto offTheMainThread = [](const std::function<void()> &call) { std::thread(call).join(); };
    // The pattern is matched against what the dying process writes to its error output, so the
    // message has to name the method that was called.
    EXPECT_DEATH(offTheMainThread([&] { c.handleEffect(Effect::beginCapture, false); }), "handleEffect is main thread only");
    EXPECT_DEATH(offTheMainThread([&] { c.stopRecording(); }), "stopRecording is main thread only");
    EXPECT_DEATH(offTheMainThread([&] { c.copyPendingText(); }), "copyPendingText is main thread only");
    // The calls were made in child processes, so the controller in this one has not been touched
    // and is still idle.
    EXPECT_EQ(c.phase.get(), DictationController::Phase::idle());
}
#endif
