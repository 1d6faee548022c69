#include "pipeline/TextInserter.h"
#include "support/FakeAccessibility.h"
#include "support/FakeKeySynthesizer.h"
#include "support/FakePasteboard.h"
#include "support/FakeWorkspace.h"
#include "support/VirtualClock.h"

#include <QCoreApplication>


#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;
using Result_ = TextInserter::InsertResult;

namespace {

constexpr ProcessId kPid = 4242;

// A front app with a text field, the user's clipboard, and a target that reads the text at the
// chord.
struct InserterRig {
    InserterRig()
    {
        workspace.front = RunningApp{kPid, QStringLiteral("org.example.Editor"), QStringLiteral("Editor")};
        field = FakeElement::textField(kPid, QStringLiteral("Hello "));
        app = accessibility.addApp(kPid, field);
        pasteboard.foreignText(QStringLiteral("user's clipboard"));
        // The target reads the pasteboard when the chord arrives.
        keys.onPost = [this] {
            seenByTarget = pasteboard.text();
            if (targetReads)
                pasteboard.readByReader();
        };
    }

    TaskHandle<Result_> start(const QString &text, ToneCategory tone = ToneCategory::other)
    {
        auto handle = spawn([this, text, tone] { return inserter.insert(text, tone); });
        clock.runUntilIdle();
        return handle;
    }

    VirtualClock clock;
    FakePasteboard pasteboard;
    FakeKeySynthesizer keys;
    FakeAccessibility accessibility;
    FakeWorkspace workspace;
    std::shared_ptr<FakeElement> field, app;
    QString seenByTarget;
    bool targetReads = true;
    TextInserter inserter{pasteboard, keys, accessibility, workspace};
};

class TextInserterTest : public ::testing::Test, public InserterRig {};

}  // namespace

TEST_F(TextInserterTest, PastesThenRestoresAfterTheDelay)
{
    auto task = start(QStringLiteral("dictated text"));
    EXPECT_EQ(seenByTarget, QStringLiteral("dictated text"));
    ASSERT_EQ(keys.posted.size(), 1u);
    EXPECT_EQ(keys.posted[0], (FakeKeySynthesizer::Chord{55, KeyModifiers(KeyModifier::control)}));
    EXPECT_FALSE(task.isDone());

    clock.advanceSeconds(0.59);
    EXPECT_EQ(pasteboard.text(), QStringLiteral("dictated text"));
    clock.advanceSeconds(0.01);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.task().result(), Result_::pasted);
    EXPECT_EQ(pasteboard.text(), QStringLiteral("user's clipboard"));
    EXPECT_FALSE(inserter.hasPendingRestore());
}

TEST_F(TextInserterTest, TerminalsGetCtrlShiftV)
{
    start(QStringLiteral("ls"), ToneCategory::terminal);
    ASSERT_EQ(keys.posted.size(), 1u);
    EXPECT_EQ(keys.posted[0].modifiers, KeyModifier::control | KeyModifier::shift);
}

TEST_F(TextInserterTest, SecureInputTouchesNothing)
{
    accessibility.secureInput = true;
    const auto before = pasteboard.changeCount();
    auto task = start(QStringLiteral("secret"));
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.task().result(), Result_::secureInput);
    EXPECT_EQ(pasteboard.changeCount(), before);
    EXPECT_EQ(pasteboard.text(), QStringLiteral("user's clipboard"));
    EXPECT_TRUE(keys.posted.empty());
}

struct ProbeCase {
    const char *name;
    std::function<void(FakeElement &app, FakeElement &field)> script;
    FieldEditability expected;
};

class FocusedFieldProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(FocusedFieldProbe, Answers)
{
    FakeAccessibility accessibility;
    auto field = std::make_shared<FakeElement>(kPid);
    auto app = accessibility.addApp(kPid, field);
    GetParam().script(*app, *field);
    EXPECT_EQ(probeFocusedField(accessibility, kPid), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FocusedFieldProbe,
    ::testing::Values(
        ProbeCase{"textRole", [](FakeElement &, FakeElement &f) { f.roleValue = AccessibleRole::textField; },
                  FieldEditability::editable},
        ProbeCase{"webArea", [](FakeElement &, FakeElement &f) { f.roleValue = AccessibleRole::webArea; },
                  FieldEditability::editable},
        ProbeCase{"buttonWithNothing", [](FakeElement &, FakeElement &f) { f.roleValue = AccessibleRole::other; },
                  FieldEditability::notEditable},
        ProbeCase{"buttonWithSettableValueFails",
                  [](FakeElement &, FakeElement &f) {
                      f.roleValue = AccessibleRole::other;
                      f.valueSettable = false;
                  },
                  FieldEditability::notEditable},
        ProbeCase{"otherRoleWithCaret",
                  [](FakeElement &, FakeElement &f) {
                      f.roleValue = AccessibleRole::other;
                      f.selection = Utf16Range{3, 0};
                  },
                  FieldEditability::editable},
        ProbeCase{"otherRoleSettableValue",
                  [](FakeElement &, FakeElement &f) {
                      f.roleValue = AccessibleRole::other;
                      f.valueSettable = true;
                  },
                  FieldEditability::editable},
        ProbeCase{"noRole", [](FakeElement &, FakeElement &) {}, FieldEditability::undetermined},
        ProbeCase{"noFocusNoWindows",
                  [](FakeElement &a, FakeElement &) {
                      a.focused = nullptr;
                      a.windows = 0;
                  },
                  FieldEditability::notEditable},
        ProbeCase{"noFocusButWindows", [](FakeElement &a, FakeElement &) { a.focused = nullptr; },
                  FieldEditability::undetermined},
        ProbeCase{"noFocusWindowsUnreadable",
                  [](FakeElement &a, FakeElement &) {
                      a.focused = nullptr;
                      a.windows.reset();
                  },
                  FieldEditability::undetermined},
        ProbeCase{"timedOut",
                  [](FakeElement &a, FakeElement &) { a.focusError = AccessibilityErrorCode::cannotComplete; },
                  FieldEditability::undetermined}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TextInserterTest, NotEditableTouchesNothing)
{
    app->focused = nullptr;
    app->windows = 0;
    const auto before = pasteboard.changeCount();
    auto task = start(QStringLiteral("text"));
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.task().result(), Result_::notEditable);
    EXPECT_EQ(pasteboard.changeCount(), before);
    EXPECT_TRUE(keys.posted.empty());
}

TEST_F(TextInserterTest, SorvinsOwnFieldTakesTheTextStraightOnlyWhenItsFocusTakesText)
{
    // Known by its app id, or by its process where the desktop names it otherwise.
    const ProcessId ownPid = ProcessId(QCoreApplication::applicationPid());
    const RunningApp fronts[] = {{99, QStringLiteral("se.quentor.sorvin"), QStringLiteral("Sorvin")},
                                 {ownPid, QStringLiteral("Sorvin"), QStringLiteral("Sorvin")}};
    for (const RunningApp &front : fronts) {
        for (const bool takesText : {false, true}) {
            SCOPED_TRACE(front.pid);
            SCOPED_TRACE(takesText);
            const auto field = FakeElement::textField(front.pid, QStringLiteral("Hello"));
            accessibility.addApp(front.pid, field);
            workspace.front = front;
            keys.posted.clear();
            const auto before = pasteboard.changeCount();
            inserter.setOwnApp(QStringLiteral("se.quentor.sorvin"), [takesText] { return takesText; });
            std::optional<bool> delivered;
            auto task = spawn([&] { return inserter.insert(QStringLiteral("dictated"), ToneCategory::other, [&](bool d) { delivered = d; }); });
            clock.runUntilIdle();
            ASSERT_TRUE(task.isDone()) << "no wait for a reader: the field has the text at once";
            EXPECT_EQ(task.task().result(), takesText ? Result_::pasted : Result_::notEditable);
            EXPECT_EQ(*field->text, takesText ? QStringLiteral("Hello dictated") : QStringLiteral("Hello"));
            EXPECT_EQ(delivered, takesText ? std::optional<bool>(true) : std::nullopt);
            EXPECT_TRUE(keys.posted.empty()) << "no paste chord";
            EXPECT_EQ(pasteboard.changeCount(), before) << "the clipboard is left alone";
        }
    }
}

TEST_F(TextInserterTest, PostedTellsWhetherTheAppInFrontReadTheText)
{
    struct Case {
        const char *name;
        std::function<void(InserterRig &)> setUp;
        bool delivered;
        double postedAfter;  // seconds after the chord
        Result_ result;
        const char *clipboardAfter;
    };
    // Only a read after the chord is the paste. A paste not seen read leaves the text on the
    // clipboard for the user's own Ctrl+V, also where no read can be seen at all.
    const Case cases[] = {
        {"the app reads it at the chord", [](InserterRig &) {}, true, 0, Result_::pasted, "user's clipboard"},
        {"the app never reads it", [](InserterRig &t) { t.targetReads = false; }, false, 0.6, Result_::notRead, "dictated"},
        {"read only before the chord (the compositor's clipboard manager)",
         [](InserterRig &t) {
             t.targetReads = false;
             t.pasteboard.onWriteFor = [&t] { t.pasteboard.readByReader(); };
         },
         false, 0.6, Result_::notRead, "dictated"},
        {"read before the chord and at it",
         [](InserterRig &t) { t.pasteboard.onWriteFor = [&t] { t.pasteboard.readByReader(); }; }, true, 0,
         Result_::pasted, "user's clipboard"},
        {"nobody can tell who reads", [](InserterRig &t) { t.pasteboard.knowsReaders = false; }, false, 0.6,
         Result_::notRead, "dictated"},
        {"no app in front to read it", [](InserterRig &t) { t.workspace.front.reset(); }, false, 0.6, Result_::notRead,
         "dictated"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InserterRig t;
        c.setUp(t);
        std::vector<bool> calls;
        std::size_t chordsWhenPosted = 0;
        auto task = spawn([&] {
            return t.inserter.insert(QStringLiteral("dictated"), ToneCategory::other, [&](bool delivered) {
                calls.push_back(delivered);
                chordsWhenPosted = t.keys.posted.size();
            });
        });
        t.clock.runUntilIdle();
        t.clock.advanceSeconds(c.postedAfter > 0 ? c.postedAfter - 0.01 : 0);
        EXPECT_EQ(calls.size(), c.postedAfter > 0 ? 0u : 1u) << "posted too early";
        t.clock.advanceSeconds(0.6);
        ASSERT_TRUE(task.isDone());
        EXPECT_EQ(calls, std::vector<bool>{c.delivered});
        EXPECT_EQ(chordsWhenPosted, 1u);
        EXPECT_EQ(task.task().result(), c.result);
        EXPECT_EQ(t.pasteboard.text(), QString::fromUtf8(c.clipboardAfter));
        EXPECT_FALSE(t.inserter.hasPendingRestore());
        EXPECT_EQ(t.inserter.lastFailure().has_value(), c.result != Result_::pasted);
    }

    // Only the app in front counts: a clipboard tool reading is no delivery, and the text is for
    // the app in front alone.
    std::vector<bool> calls;
    targetReads = false;
    auto task = spawn([&] {
        return inserter.insert(QStringLiteral("dictated"), ToneCategory::other, [&](bool d) { calls.push_back(d); });
    });
    clock.runUntilIdle();
    EXPECT_EQ(pasteboard.reader(), kPid);
    pasteboard.readBy(kPid + 1);
    EXPECT_TRUE(calls.empty());
    pasteboard.readBy(kPid);  // late, but within the wait
    EXPECT_EQ(calls, std::vector<bool>{true});
    clock.advanceSeconds(0.6);
    EXPECT_EQ(calls, std::vector<bool>{true}) << "told once";

    // A chord that did not go out is no paste; a quit before the app reads tells at once.
    keys.failPosting = true;
    calls.clear();
    auto failed = spawn([&] {
        return inserter.insert(QStringLiteral("again"), ToneCategory::other, [&](bool d) { calls.push_back(d); });
    });
    clock.advanceSeconds(0.6);
    EXPECT_EQ(failed.task().result(), Result_::pasteFailed);
    EXPECT_TRUE(calls.empty());
    keys.failPosting = false;
    auto quitting = spawn([&] {
        return inserter.insert(QStringLiteral("again"), ToneCategory::other, [&](bool d) { calls.push_back(d); });
    });
    clock.runUntilIdle();
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    EXPECT_EQ(calls, std::vector<bool>{false});
    clock.advanceSeconds(0.6);
    EXPECT_EQ(calls, std::vector<bool>{false});
}

TEST(TextInserterSpacing, AfterAWordTheTextStartsWithASpace)
{
    struct Case {
        const char *name;
        std::optional<QString> field;  // nothing: the field tells nothing
        qsizetype caret;               // -1: at the end
        const char *dictated;
        ToneCategory tone;
        const char *pasted;
    };
    const Case cases[] = {
        {"after a sentence", QStringLiteral("Go forward ten meters."), -1, "Go somewhere.", ToneCategory::other,
         " Go somewhere."},
        {"an empty field", QString(), -1, "Go.", ToneCategory::other, "Go."},
        {"after a space", QStringLiteral("Go "), -1, "on.", ToneCategory::other, "on."},
        {"after a line break", QStringLiteral("Dear Anna,\n"), -1, "Hi.", ToneCategory::other, "Hi."},
        {"mid-field, after a word", QStringLiteral("one two"), 3, "and", ToneCategory::other, " and"},
        {"at the start of a filled field", QStringLiteral("later words"), 0, "First", ToneCategory::other, "First"},
        {"after an emoji", QStringLiteral("👍"), -1, "Yes", ToneCategory::other, " Yes"},
        {"text that starts with a line break", QStringLiteral("Done."), -1, "\nNext", ToneCategory::other, "\nNext"},
        {"a field that tells nothing", std::nullopt, -1, "Go.", ToneCategory::other, "Go."},
        {"a terminal", QStringLiteral("$ ls"), -1, "minus l", ToneCategory::terminal, "minus l"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InserterRig t;
        if (c.field) {
            t.field->text = *c.field;
            t.field->selection = Utf16Range{c.caret < 0 ? c.field->size() : c.caret, 0};
        } else {
            t.field->selection.reset();
            t.field->text.reset();
        }
        t.start(QString::fromUtf8(c.dictated), c.tone);
        EXPECT_EQ(t.seenByTarget, QString::fromUtf8(c.pasted));
        t.clock.advanceSeconds(0.6);
    }
}

// Apps that expose no text (no accessibility, a field that tells nothing, a terminal): a
// dictation right after our own paste into the same app, with no key, click or other app
// between, follows it.
TEST(TextInserterSpacing, WithoutTheFieldsTextAPasteRightAfterOursFollowsIt)
{
    struct Case {
        const char *name;
        const char *first;
        std::function<void(InserterRig &)> between;
        ToneCategory tone;
        const char *pasted;
    };
    const RunningApp other{7, QStringLiteral("org.example.Other"), QStringLiteral("Other")};
    const Case cases[] = {
        {"nothing between", "Go forward ten meters.", [](InserterRig &) {}, ToneCategory::other, " Go somewhere."},
        {"only our chord's own key coming back", "Go forward ten meters.",
         [](InserterRig &t) { t.inserter.noteUserInput(true); }, ToneCategory::other, " Go somewhere."},
        {"a key typed since", "Go forward ten meters.",
         [](InserterRig &t) {
             t.inserter.noteUserInput(true);
             t.inserter.noteUserInput(true);
         },
         ToneCategory::other, "Go somewhere."},
        {"a click since", "Go forward ten meters.", [](InserterRig &t) { t.inserter.noteUserInput(false); },
         ToneCategory::other, "Go somewhere."},
        {"another app in front since", "Go forward ten meters.",
         [other](InserterRig &t) {
             const RunningApp back = *t.workspace.front;
             t.workspace.activate(other);
             t.workspace.activate(back);
         },
         ToneCategory::other, "Go somewhere."},
        {"our paste ended in white space", "Dear Anna,\n", [](InserterRig &) {}, ToneCategory::other, "Go somewhere."},
        // A terminal's screen tells nothing of the line being edited: only our own paste does.
        {"a terminal", "Go forward ten meters.", [](InserterRig &) {}, ToneCategory::terminal, " Go somewhere."},
        {"a terminal after a key (Enter)", "ls",
         [](InserterRig &t) {
             t.inserter.noteUserInput(true);
             t.inserter.noteUserInput(true);
         },
         ToneCategory::terminal, "Go somewhere."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InserterRig t;
        t.field->selection.reset();
        t.field->text.reset();
        t.start(QString::fromUtf8(c.first), c.tone);
        c.between(t);
        t.clock.advanceSeconds(0.6);
        t.start(QStringLiteral("Go somewhere."), c.tone);
        EXPECT_EQ(t.seenByTarget, QString::fromUtf8(c.pasted));
        t.clock.advanceSeconds(0.6);
    }
    // The chord's key comes back at once or not at all: a key long after it is the user's.
    InserterRig t;
    t.accessibility.apps.clear();
    t.start(QStringLiteral("Go forward ten meters."));
    t.clock.advanceSeconds(TextInserter::kChordEchoSeconds + 0.1);
    t.inserter.noteUserInput(true);
    t.start(QStringLiteral("Go somewhere."));
    EXPECT_EQ(t.seenByTarget, QStringLiteral("Go somewhere."));
}

TEST_F(TextInserterTest, TheXtermFamilyPastesPrimaryWithShiftInsert)
{
    pasteboard.primary = std::make_unique<FakePasteboard>();
    FakePasteboard &primary = *pasteboard.primary;
    primary.foreignText(QStringLiteral("user's selection"));
    workspace.front->appId = QStringLiteral("debian-xterm");
    keys.onPost = [&] {
        seenByTarget = primary.text();
        primary.readBy(kPid);
    };
    bool delivered = false;
    auto task = spawn([&] {
        return inserter.insert(QStringLiteral("ls"), ToneCategory::terminal, [&](bool d) { delivered = d; });
    });
    clock.runUntilIdle();
    ASSERT_EQ(keys.posted.size(), 1u);
    EXPECT_EQ(keys.posted[0], (FakeKeySynthesizer::Chord{118, KeyModifiers(KeyModifier::shift)}));
    EXPECT_EQ(seenByTarget, QStringLiteral("ls"));
    EXPECT_EQ(pasteboard.text(), QStringLiteral("ls")) << "on the clipboard as well";
    EXPECT_TRUE(delivered);
    clock.advanceSeconds(0.6);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(primary.text(), QStringLiteral("user's selection"));
    EXPECT_EQ(pasteboard.text(), QStringLiteral("user's clipboard"));

    // Other terminals keep their chord; an xterm on a desktop without PRIMARY too.
    for (const char *appId : {"xfce4-terminal", "debian-xterm"}) {
        if (QLatin1String(appId) == QLatin1String("debian-xterm"))
            pasteboard.primary.reset();
        keys.posted.clear();
        keys.onPost = {};
        workspace.front->appId = QString::fromLatin1(appId);
        start(QStringLiteral("ls"), ToneCategory::terminal);
        ASSERT_EQ(keys.posted.size(), 1u) << appId;
        EXPECT_EQ(keys.posted[0].modifiers, KeyModifier::control | KeyModifier::shift) << appId;
        clock.advanceSeconds(0.6);
    }
}

TEST_F(TextInserterTest, NoFrontAppStillPastesButNobodyIsSeenReading)
{
    workspace.front.reset();
    auto task = start(QStringLiteral("text"));
    EXPECT_EQ(keys.posted.size(), 1u);
    clock.advanceSeconds(0.6);
    EXPECT_EQ(task.task().result(), Result_::notRead);
    EXPECT_EQ(pasteboard.text(), QStringLiteral("text")) << "left for the user's own Ctrl+V";
}

TEST_F(TextInserterTest, AClipboardThatCannotBeReadWholeIsLeftAsItIs)
{
    pasteboard.cutSaves = true;
    auto task = start(QStringLiteral("dictated"));
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.task().result(), Result_::clipboardKept);
    EXPECT_TRUE(keys.posted.empty());
    EXPECT_EQ(pasteboard.writes, 0);
    EXPECT_EQ(pasteboard.text(), QStringLiteral("user's clipboard"));
    EXPECT_FALSE(inserter.hasPendingRestore());
}

TEST_F(TextInserterTest, FailedChordRestoresAtOnce)
{
    keys.failPosting = true;
    auto task = start(QStringLiteral("text"));
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.task().result(), Result_::pasteFailed);
    EXPECT_EQ(pasteboard.text(), QStringLiteral("user's clipboard"));
    EXPECT_FALSE(inserter.hasPendingRestore());
}

// A desktop that refuses the keyboard: the user's clipboard is never touched, and the reason
// is there for the notice.
TEST_F(TextInserterTest, ARefusedKeyboardLeavesThePasteboardUntouched)
{
    keys.refusal = Error::make(QStringLiteral("The desktop refused Sorvin's keyboard access."));
    const std::int64_t before = pasteboard.changeCount();
    auto task = start(QStringLiteral("text"));
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.task().result(), Result_::pasteFailed);
    EXPECT_EQ(pasteboard.changeCount(), before);
    EXPECT_TRUE(keys.posted.empty());
    ASSERT_TRUE(inserter.lastFailure());
    EXPECT_EQ(inserter.lastFailure()->reason, QStringLiteral("The desktop refused Sorvin's keyboard access"));

    keys.refusal.reset();
    auto next = start(QStringLiteral("text"));
    EXPECT_EQ(keys.posted.size(), 1u);
    EXPECT_FALSE(inserter.lastFailure());
}

// The desktop's consent dialog takes the focus while it asks, and the desktop gives it back a
// moment after the answer: the chord waits for the app the text is for, at most
// kFocusReturnSeconds, and goes then in any case (the app in front is only as sure as the
// desktop's word on it).
TEST_F(TextInserterTest, TheChordWaitsForTheAppToComeBackAfterTheConsentDialog)
{
    const RunningApp dialog{7, QStringLiteral("xdg-desktop-portal-gnome"), QString()};
    const RunningApp editor = *workspace.front;
    struct Case {
        const char *what;
        std::optional<double> backAfter;  // seconds after the answer; none: never
        double chordAfter;
    };
    for (const Case &c : {Case{"at once", 0.0, 0.0}, Case{"after a moment", 0.4, 0.4},
                          Case{"never", std::nullopt, TextInserter::kFocusReturnSeconds}}) {
        SCOPED_TRACE(c.what);
        keys.posted.clear();
        workspace.front = editor;
        TimerHandle back;
        keys.onPrepare = [&] {
            workspace.front = dialog;
            if (c.backAfter)
                back = clock.scheduleAfter(seconds(*c.backAfter), [&] { workspace.front = editor; });
        };
        auto task = start(QStringLiteral("text"));
        if (c.chordAfter > 0) {
            clock.advanceSeconds(c.chordAfter - 0.01);
            EXPECT_TRUE(keys.posted.empty()) << "no chord while the dialog is in front";
        }
        clock.advanceSeconds(0.11);
        EXPECT_EQ(keys.posted.size(), 1u);
        clock.advanceSeconds(TextInserter::kRestoreDelaySeconds);
        ASSERT_TRUE(task.isDone());
        EXPECT_EQ(task.task().result(), Result_::pasted);
    }
}

TEST_F(TextInserterTest, ATextThatDidNotGetOntoThePasteboardIsNotPasted)
{
    // Another app's copy a moment ago outranks the write: the chord would paste that copy.
    pasteboard.failWrites = true;
    auto task = start(QStringLiteral("text"));
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.task().result(), Result_::pasteFailed);
    EXPECT_TRUE(keys.posted.empty());
    EXPECT_EQ(pasteboard.text(), QStringLiteral("user's clipboard"));
    EXPECT_FALSE(inserter.hasPendingRestore());
}

TEST_F(TextInserterTest, CopyDuringTheWindowSurvives)
{
    auto task = start(QStringLiteral("dictated"));
    clock.advanceSeconds(0.3);
    pasteboard.foreignText(QStringLiteral("copied at 0.3 s"));
    clock.advanceSeconds(0.3);
    EXPECT_EQ(task.task().result(), Result_::pasted);
    EXPECT_EQ(pasteboard.text(), QStringLiteral("copied at 0.3 s"));
}

TEST_F(TextInserterTest, EmptyPasteboardComesBackEmpty)
{
    pasteboard.clearContents();
    start(QStringLiteral("dictated"));
    clock.advanceSeconds(0.6);
    EXPECT_TRUE(pasteboard.contents().empty());
}

TEST_F(TextInserterTest, ConcealedContentsAreClearedNotRestored)
{
    pasteboard.foreignWrite({{{"text/plain", "hunter2"}, {"org.nspasteboard.ConcealedType", ""}}});
    start(QStringLiteral("dictated"));
    clock.advanceSeconds(0.6);
    EXPECT_TRUE(pasteboard.contents().empty());
}

TEST_F(TextInserterTest, ConcealedContentsAndAForeignWriteLeaveTheWrite)
{
    pasteboard.foreignWrite({{{"text/plain", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}}});
    start(QStringLiteral("dictated"));
    pasteboard.foreignText(QStringLiteral("later"));
    clock.advanceSeconds(0.6);
    EXPECT_EQ(pasteboard.text(), QStringLiteral("later"));
}

TEST_F(TextInserterTest, SecondPasteTakesOverTheRestore)
{
    auto first = start(QStringLiteral("first"));
    clock.advanceSeconds(0.2);
    auto second = start(QStringLiteral("second"));
    EXPECT_EQ(seenByTarget, QStringLiteral("second"));

    clock.advanceSeconds(0.4);  // the first's delay ends: it must not restore
    ASSERT_TRUE(first.isDone());
    EXPECT_EQ(first.task().result(), Result_::pasted);
    EXPECT_EQ(pasteboard.text(), QStringLiteral("second"));

    clock.advanceSeconds(0.2);  // the second restores the user's contents, never the first's text
    ASSERT_TRUE(second.isDone());
    EXPECT_EQ(pasteboard.text(), QStringLiteral("user's clipboard"));
}

TEST_F(TextInserterTest, CancellingRestoresAtOnce)
{
    auto task = start(QStringLiteral("dictated"));
    task.cancel();
    clock.runUntilIdle();
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.task().result(), Result_::pasted);
    EXPECT_EQ(pasteboard.text(), QStringLiteral("user's clipboard"));
}

TEST_F(TextInserterTest, QuittingRestoresThePendingPaste)
{
    start(QStringLiteral("dictated"));
    ASSERT_TRUE(inserter.hasPendingRestore());
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    EXPECT_EQ(pasteboard.text(), QStringLiteral("user's clipboard"));
    clock.advanceSeconds(0.6);  // the delay ending later finds nothing to do
    EXPECT_EQ(pasteboard.text(), QStringLiteral("user's clipboard"));
}

TEST_F(TextInserterTest, PasteKeyFollowsTheLayoutAndIsCached)
{
    keys.layouts[QStringLiteral("dvorak")] = {{U'v', 60}};
    keys.layouts[QStringLiteral("no-v")] = {};

    EXPECT_EQ(inserter.pasteKeyCode(), 55);
    EXPECT_EQ(inserter.pasteKeyCode(), 55);
    EXPECT_EQ(keys.lookups, 1);

    keys.layout = KeyboardLayout{QStringLiteral("dvorak")};
    EXPECT_EQ(inserter.pasteKeyCode(), 60);
    keys.layout = KeyboardLayout{QStringLiteral("no-v")};
    EXPECT_EQ(inserter.pasteKeyCode(), TextInserter::kFallbackPasteKeyCode);
    EXPECT_EQ(keys.lookups, 3);

    keys.layout.reset();
    EXPECT_EQ(inserter.pasteKeyCode(), TextInserter::kFallbackPasteKeyCode);
    EXPECT_EQ(keys.lookups, 3);
}

TEST(ManualAccessibility, RunsOffTheMainThread)
{
    FakeAccessibility accessibility;
    enableManualAccessibility(accessibility, kPid);
    ASSERT_TRUE(spinUntil([&] { return !accessibility.manualRequests().empty(); }));
    EXPECT_EQ(accessibility.manualRequests()[0].pid, kPid);
    EXPECT_FALSE(accessibility.manualRequests()[0].onMainThread);
}
